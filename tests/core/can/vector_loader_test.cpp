// The Vector loader binds the library's whole entry-point set or nothing.

#include "core/can/vector_loader.h"

#include <gtest/gtest.h>

namespace {

// Every member of the bound set, by name.
std::vector<std::pair<const char*, bool>> BoundEntries(const xl::XlApi& api) {
  std::vector<std::pair<const char*, bool>> entries;
// The X-macro expands once per entry point listed in CORVAN_XL_ENTRY_POINTS and records its name
// and whether its pointer is non-null, so an entry point added to that list is checked here
// without editing the test.
#define CORVAN_XL_LIST(result, name, args) entries.emplace_back(#name, api.name != nullptr);
  CORVAN_XL_ENTRY_POINTS(CORVAN_XL_LIST)
#undef CORVAN_XL_LIST
  return entries;
}

// Each case gives a library name, the expected status and text the error must contain; an empty
// reason is always found at position 0, so the success case puts no demand on the error text.
TEST(VectorLoader, BindsEveryEntryPointOrRefusesWith201) {
  struct Case {
    const char* library;
    XLstatus status;
    const char* reason;  // part of the error text
  } cases[] = {
      {"vxlapi", XL_SUCCESS, ""},
      {"vxlapi_missing", XL_ERR_DLL_NOT_FOUND, "xlCanResetAcceptance"},
      {"vxlapi_not_installed", XL_ERR_DLL_NOT_FOUND, "vxlapi_not_installed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    xl::XlLibrary library;
    std::string error;
    EXPECT_EQ(library.Load(c.library, &error), c.status);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(library.Loaded(), c.status == XL_SUCCESS);
    // All or nothing: when loading fails, no pointer may stay bound, including those resolved
    // before the missing one.
    for (const auto& [name, bound] : BoundEntries(library.Api())) EXPECT_EQ(bound, c.status == XL_SUCCESS) << name;
  }
}

TEST(VectorLoader, ReleaseForgetsTheEntryPointsAndAFailedReloadLeavesNothingBound) {
  xl::XlLibrary library;
  ASSERT_EQ(library.Load(), XL_SUCCESS);
  // Calling through the bound pointers shows they work before Release clears them.
  ASSERT_EQ(library.Api().xlOpenDriver(), XL_SUCCESS);
  ASSERT_EQ(library.Api().xlCloseDriver(), XL_SUCCESS);
  library.Release();
  EXPECT_FALSE(library.Loaded());
  EXPECT_EQ(library.Api().xlOpenDriver, nullptr);

  ASSERT_EQ(library.Load(), XL_SUCCESS);
  // A failed load over a loaded library must also drop the earlier binding rather than keep the
  // previous set.
  EXPECT_EQ(library.Load("vxlapi_missing"), XL_ERR_DLL_NOT_FOUND);
  EXPECT_FALSE(library.Loaded());
  EXPECT_EQ(library.Api().xlReceive, nullptr);
}

}  // namespace
