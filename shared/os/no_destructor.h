// The one way to make an object that lives until the process ends.
//
// The programs end through os::ExitNow, often while another thread still
// logs, reads the configuration or holds a file; a destructor run at exit
// could pull such an object from under it. NoDestructor<T> builds its T in
// place, in storage of its own, and never destroys it: what T owns (heap
// memory, a handle) is left to the process's end.
//
// Declare it as a function-local static, so that it is built on first use
// (thread-safe, as every such static) and nothing runs before main:
//
//   const Table& TheTable() {
//     static const os::NoDestructor<Table> table(...);
//     return *table;
//   }
//
// Not for namespace scope (its constructor would run before main), nor for
// what is constant when the program is loaded: a constinit or constexpr
// table needs neither a constructor nor a destructor and stays as it is.
#pragma once

#include <new>
#include <utility>

namespace tolvane::os {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    ::new (static_cast<void*>(storage_)) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  // Trivial: T's destructor is never called, and nothing is registered to
  // run at exit.
  ~NoDestructor() = default;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  const T* get() const { return std::launder(reinterpret_cast<const T*>(storage_)); }
  T& operator*() { return *get(); }
  const T& operator*() const { return *get(); }
  T* operator->() { return get(); }
  const T* operator->() const { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tolvane::os
