// What the operating-system layer does the same way on every platform, on
// top of the functions that os_posix.cpp and os_win32.cpp define.
#include "shared/os/os.h"

namespace tolvane::os {

File::File(File&& other) noexcept : handle_(other.handle_), owned_(other.owned_) {
  other.handle_ = kInvalid;
  other.owned_ = false;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    owned_ = other.owned_;
    other.handle_ = kInvalid;
    other.owned_ = false;
  }
  return *this;
}

File::~File() { Close(); }

void File::Close() {
  if (owned_ && handle_ != kInvalid) CloseOwned(handle_);
  handle_ = kInvalid;
  owned_ = false;
}

}  // namespace tolvane::os
