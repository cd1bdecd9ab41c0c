#pragma once
// The system's default beep; counted, so tests can see it.
void SystemBeep();
int SystemBeepCount();
