// The guard every export runs in: what reason a thread reads after each way a body can end.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "frame/last_error.h"
#include "quelModisProduction.h"

namespace {

TEST(GuardExport, EveryFailureLeavesAReasonAndSuccessLeavesNone) {
  struct Case {
    const char* what;
    std::function<int32_t()> body;
    int32_t code;
    std::string reason;  // "" means the reason must be empty
  };
  const Case cases[] = {
      {"success", [] { return 0; }, 0, ""},
      {"success after a failed inner step",
       [] {
         // The body records a reason and still succeeds, so the guard has to clear the reason
         // after the body as well, not just before it.
         quel::SetLastError("inner step");
         return 0;
       },
       0, ""},
      {"a recorded failure", [] { return quel::Failure(-1, "band 9 is missing"); }, -1,
       "band 9 is missing"},
      {"a failure without a recorded reason", [] { return QUEL_NO_OVERLAP; }, QUEL_NO_OVERLAP,
       "code 4000024 (the two rasters do not overlap)"},
      {"an exception", []() -> int32_t { throw std::runtime_error("broken table"); }, -1,
       "broken table"},
      {"out of memory", []() -> int32_t { throw std::bad_alloc(); }, -1, "out of memory"},
      {"something not an exception", []() -> int32_t { throw 42; }, -1, "unexpected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Plants a stale reason before each case. A guard that failed to drop it would show this text
    // after a success.
    quel::SetLastError("left over from an earlier call");
    // The 0 is the success value and -1 what a thrown body yields; a returned code such as
    // QUEL_NO_OVERLAP must come through unchanged.
    EXPECT_EQ(quel::GuardExport<int32_t>(0, -1, c.body), c.code);
    const std::string reason = quelGetLastErrorMsg();
    if (c.reason.empty()) {
      EXPECT_EQ(reason, "");
    } else {
      // A substring is enough, so the guard may add context around the reason.
      EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    }
  }
}

}  // namespace
