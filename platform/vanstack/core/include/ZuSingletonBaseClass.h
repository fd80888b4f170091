#pragma once

// Base of every object kept in a slot of the per-task registry; the
// registry deletes it through this virtual destructor when the task ends.
class ZuSingletonBaseClass {
 public:
  virtual ~ZuSingletonBaseClass() = default;
};
