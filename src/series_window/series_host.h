#pragma once
// What the series window takes from the program's window, and nothing more: the window
// fills it (TFrmMain::SeriesHost) and the dialog never reaches into the window itself.

#include "series_window/series_tile.h"
#include "core/files/config_file.h"
#include "core/probe/port_probe.h"
#include "core/unit/unit_session.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <vector>

struct TSeriesHost {
    // The series' words in the window's language; they follow the language, and the window
    // calls the dialog's ApplyTexts when it changes.
    const TSeriesTexts* texts = nullptr;
    // A setting's caption and a value's text as the window shows them.
    std::function<QString(const TParam&)> caption;
    std::function<QString(const TParam&, std::int32_t)> valueText;
    // Why a file was not read, why a port did not open, and what a port answered the probe,
    // in the window's language.
    std::function<QString(const FileMessage&)> fileMessage;
    std::function<QString(const OpenResult&)> portRefusal;
    std::function<QString(const ProbeResult&)> probeAnswer;
    // The ports to offer as slots: those listed, and those added by hand.
    std::function<std::vector<ProbeCandidate>()> ports;
    // The folder the file dialogs start in, shared with the window's file commands.
    std::function<QString()> lastFolder;
    std::function<void(const QString&)> setLastFolder;
    // The serial backends and the demo unit of the window.
    SessionOptions session;
    // The history each unit is recorded in; empty with recordHistory: no place for it.
    std::filesystem::path historyFile;
    bool recordHistory = true;
    // Called on a slot's thread after a unit's record was closed (the history server's push).
    std::function<void(std::int64_t id)> onRecordClosed;
};
