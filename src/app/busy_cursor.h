#pragma once
// The wait cursor over the program while the window talks to the unit at length.

#include <functional>

class UnitSession;

class TBusyCursor {
public:
    // A box that the line-error hook of the session opens meanwhile gets the ordinary
    // cursor back first.
    explicit TBusyCursor(UnitSession& session);
    ~TBusyCursor();
    TBusyCursor(const TBusyCursor&) = delete;
    TBusyCursor& operator=(const TBusyCursor&) = delete;

    // The ordinary cursor again, before the object goes.
    void end();

private:
    UnitSession& session_;
    std::function<void(unsigned)> lineErrorHook_;
    bool shown_ = true;
};
