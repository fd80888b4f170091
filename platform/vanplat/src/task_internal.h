// The task's state, shared by the task operations and the test kit.
#pragma once

#include <thread>

namespace vanplat::internal {

// Test kit controls of the loop.
void TaskSetManual(bool on, std::thread::id owner);
int TaskRunOne();
int TaskWaitIdle(int realMs);
void TaskAdvanceClock(unsigned long long ms);
void TaskRefuseNextPosts(int n);
int TaskDroppedItems();
void TaskSetExitHook(void (*hook)(int));
int TaskLastExitStatus();
// Ends the task and clears every item, timer and watch.
void TaskReset();

// Functions run once at each task start, after the settings are loaded
// (for modules that prepare storage, such as removing stale files).
void RegisterStartHook(void (*hook)());

}  // namespace vanplat::internal
