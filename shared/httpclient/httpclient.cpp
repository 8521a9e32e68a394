// What both platforms' clients say the same way.
#include "shared/httpclient/httpclient.h"

#include <string>

namespace tolvane::httpclient {

std::string DeadlineText(int deadline_ms) {
  return "request not completed within " + std::to_string(deadline_ms) + " ms";
}

std::string BodyTooLongText() { return "response body longer than " + std::to_string(kMaxBody) + " bytes"; }

}  // namespace tolvane::httpclient
