// Sets or clears an environment variable for one scope, restoring the old
// value (or its absence) when the scope ends. Not thread-safe: the
// environment is process-wide, so tests using it must not run in parallel.
#ifndef TESTS_TESTING_SCOPED_ENV_H_
#define TESTS_TESTING_SCOPED_ENV_H_

#include <cstdlib>
#include <optional>
#include <string>

namespace twin::testing {

class ScopedEnv {
 public:
  // A null value unsets name for the scope. REQUIRES: name outlives this.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace twin::testing

#endif  // TESTS_TESTING_SCOPED_ENV_H_
