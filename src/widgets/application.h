#pragma once
#include <QApplication>

// The application object: an exception that escapes an event handler ends that handler
// only; its message is shown in the application's error box and the program goes on.
// Its style is the platform's, with images that are rarely shown read when first drawn
// (application.cpp).
class TApplication : public QApplication {
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};
