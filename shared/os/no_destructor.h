// An object that lives until the process ends: built on first use (or where
// it is declared), never destroyed, so that no destructor runs at exit while
// another thread may still use it. Use it for function-local statics of
// types with a destructor:
//   static os::NoDestructor<std::string> root;
//   return *root;
#pragma once

#include <new>
#include <utility>

namespace tolvane::os {

template <typename T>
class NoDestructor {
 public:
  template <typename... Args>
  explicit NoDestructor(Args&&... args) {
    new (storage_) T(std::forward<Args>(args)...);
  }
  NoDestructor(const NoDestructor&) = delete;
  NoDestructor& operator=(const NoDestructor&) = delete;
  ~NoDestructor() = default;

  T* get() { return std::launder(reinterpret_cast<T*>(storage_)); }
  T& operator*() { return *get(); }
  T* operator->() { return get(); }

 private:
  alignas(T) unsigned char storage_[sizeof(T)];
};

}  // namespace tolvane::os
