// What a freshly allocated parameter record holds.

#include "foundation/parameter_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A default-constructed record must start with every text and container empty, TableIndex and
// Default at -1, DefaultRaw with all 32 bits set, and every count, flag, kind and scale at zero.
TEST(ParameterRecord, AllocationValues) {
  const ParameterRecord r;
  EXPECT_TRUE(r.Name.empty() && r.ValueText.empty() && r.DefaultText.empty() && r.NumberText.empty());
  EXPECT_TRUE(r.EnumTexts.empty() && r.TableValues.empty() && r.TableRaw.empty() && r.ValueCodes.empty());
  EXPECT_EQ(r.TableIndex, -1);
  EXPECT_EQ(r.Default, -1);
  EXPECT_EQ(r.DefaultRaw, 0xFFFFFFFFu);
  // The rest starts at zero, among them everything allocation names.
  EXPECT_EQ(r.Position, 0);
  EXPECT_EQ(r.TabIndex, 0);
  EXPECT_EQ(r.Value, 0u);
  // Only the last of the four Raw bytes is checked.
  EXPECT_EQ(r.Raw[3], 0);
  EXPECT_EQ(r.DataBytes, 0);
  EXPECT_EQ(r.TableLength, 0u);
  EXPECT_EQ(r.AskSave, 0);
  EXPECT_EQ(r.DeviceTypeValue, 0);
  EXPECT_EQ(r.ClearsTester, 0);
  EXPECT_EQ(r.NotSaved, 0);
  EXPECT_EQ(r.Hidden, 0);
  EXPECT_EQ(r.NoFileWithSdo20, 0);
  EXPECT_EQ(r.Configuration, 0);
  EXPECT_EQ(r.TesterItem, 0);
  EXPECT_EQ(r.Kind, 0);
  EXPECT_EQ(r.Class, 0);
  EXPECT_EQ(r.Scale, 0);
}

}  // namespace
