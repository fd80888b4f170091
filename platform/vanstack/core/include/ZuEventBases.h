#pragma once

#include <memory>

// Base of every listener of the framework (SIP and MSRP). Its one field
// tells the framework whether the listener still exists when a queued
// callback comes due, so nothing is called on a destroyed listener.
class EventListener {
 public:
  EventListener() : life_(std::make_shared<int>(0)) {}
  // A copy is a new listener: it does not inherit the original's callbacks.
  EventListener(const EventListener&) : life_(std::make_shared<int>(0)) {}
  EventListener& operator=(const EventListener&) { return *this; }
  virtual ~EventListener() = default;

  // For the framework: expires when the listener is destroyed.
  std::weak_ptr<int> ListenerLife() const { return life_; }

 private:
  std::shared_ptr<int> life_;
};

// Base of the event objects handed to listeners.
class EventObject {
 public:
  virtual ~EventObject() = default;
};
