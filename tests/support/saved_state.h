#pragma once
// Keeps a piece of the program's shared state (a global, a table) as a test
// found it and puts it back when the test ends, so that the test program
// passes run whole as well as one test at a time.

namespace test {

template <typename T>
class Saved {
 public:
  explicit Saved(T& value) : value_(value), saved_(value) {}
  ~Saved() { value_ = saved_; }
  Saved(const Saved&) = delete;
  Saved& operator=(const Saved&) = delete;

 private:
  T& value_;
  T saved_;
};

}  // namespace test
