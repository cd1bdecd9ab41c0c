/*
 * Each beep adds to one process-wide atomic count, then sounds.
 */
#include "widgets/beep.h"

#include <QApplication>

#include <atomic>

namespace {
std::atomic<int> beeps{0};
}

void SystemBeep() {
    ++beeps;
    QApplication::beep();
}

int SystemBeepCount() {
    return beeps;
}
