// Shared fixture: a fresh platform task for each test, driven by hand on the
// virtual clock unless the test asks for the threaded loop.
#pragma once

#include <gtest/gtest.h>

#include "vanplat.h"
#include "vanplat_testkit.h"

struct RecordingApp : ZuAppInit {
  int inits = 0;
  bool hadRegistry = false;
  void InitServiceModules(int) override {
    ++inits;
    hadRegistry = zuDplTlsGet() != nullptr;
  }
};

class KitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zuDplTestEnable();
    zuDplTestReset();
  }
  void TearDown() override { zuDplTestReset(); }

  // Starts the task; the calling thread runs the loop by hand.
  void StartManual() {
    zuDplTestUseVirtualClock(0, 0);
    zuDplTestSetManualLoop(1);
    ASSERT_EQ(0, zuDplInitialize(&app));
    zuDplTestRunUntilIdle(1000);
  }
  // Starts the task on its own thread.
  void StartThreaded() {
    ASSERT_EQ(0, zuDplInitialize(&app));
    ASSERT_EQ(0, zuDplTestWaitIdle(5000));
  }

  RecordingApp app;
};
