// The two deadlines of one connection. Only bytes of messages and replies
// sent keep a connection alive: it is closed once it has been silent for the
// idle time (blanks between messages do not count as speech), and a message
// has the message time in all from its first byte.
#pragma once

#include <algorithm>
#include <chrono>

namespace piserver {

class ConnectionDeadlines {
 public:
  using Clock = std::chrono::steady_clock;

  enum class Passed { kNone, kIdle, kMessage };

  ConnectionDeadlines(Clock::duration idle, Clock::duration message_time, Clock::time_point now)
      : idle_(idle), message_time_(message_time), last_read_(now), idle_deadline_(now + idle) {}

  // Bytes arrived at now.
  void Read(Clock::time_point now) {
    last_read_ = now;
    fed_ = true;
  }

  // Every complete message held has been answered, at now.
  void Answered(Clock::time_point now) {
    idle_deadline_ = now + idle_;
    message_deadline_ = kNoMessage;
  }

  // The framer has looked at what arrived: mid_message tells whether bytes of
  // an unfinished message are held. An unfinished message that grows keeps
  // the connection from being idle, and starts its own deadline at the
  // first read that brought it.
  void Framed(bool mid_message) {
    if (mid_message) {
      if (fed_) {
        idle_deadline_ = std::max(idle_deadline_, last_read_ + idle_);
      }
      if (message_deadline_ == kNoMessage) {
        message_deadline_ = last_read_ + message_time_;
      }
    } else {
      message_deadline_ = kNoMessage;
    }
    fed_ = false;
  }

  // The earlier of the two.
  Clock::time_point next() const {
    return std::min(idle_deadline_, message_deadline_);
  }

  // Which deadline has passed at now, if any; the message's when both have.
  Passed PassedAt(Clock::time_point now) const {
    if (now < next()) {
      return Passed::kNone;
    }
    return message_deadline_ <= idle_deadline_ ? Passed::kMessage : Passed::kIdle;
  }

 private:
  static constexpr Clock::time_point kNoMessage = Clock::time_point::max();

  const Clock::duration idle_;
  const Clock::duration message_time_;
  Clock::time_point last_read_;
  Clock::time_point idle_deadline_;
  Clock::time_point message_deadline_ = kNoMessage;  // while a message is unfinished
  bool fed_ = false;                                 // bytes arrived since the framer last looked
};

}  // namespace piserver
