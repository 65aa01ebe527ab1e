// The XML PDO decoder's scan of a description and its signal decoding.

#include <gtest/gtest.h>

#include <string>

#include "canopen/xml_pdo_decoder.h"

namespace {

// Only columns 1, 4, 5 and 6 are filled. RowMatches reads the identifier from column 1, and
// DecodeSignal reads start bit, bit length and type from columns 4, 5 and 6, as the cases below
// rely on. Every other cell keeps its default.
xmldecoder::SignalRow Signal(const char* id, const char* start, const char* length, const char* type) {
  xmldecoder::SignalRow row;
  row[1] = id;
  row[4] = start;
  row[5] = length;
  row[6] = type;
  return row;
}

TEST(XmlPdoDecoder, ScanPutsAttributesIntoTheRowOfTheirName) {
  const std::string text =
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<QRX-PROJECT><MUXMASK>"
      "<MUXVALUE><VAL-DATA><VAL-NAME>0x0181</VAL-NAME><VAL-VALUE>0x0181</VAL-VALUE></VAL-DATA>"
      "<VARIABLE><VAR-DATA><!--<VAR-NAME>hidden</VAR-NAME>--><VAR-NAME>SPEED</VAR-NAME><VAR-UNIT>rpm</VAR-UNIT>"
      "<VAR-STARTBIT>0x20</VAR-STARTBIT><VAR-BITLENGTH>0x10</VAR-BITLENGTH><VAR-TYPE>0x80048012</VAR-TYPE>"
      "</VAR-DATA></VARIABLE>"
      "<VARIABLE><VAR-DATA><VAR-NAME>RAM</VAR-NAME><VAR-STARTBIT>0x30</VAR-STARTBIT></VAR-DATA></VARIABLE>"
      "<VARIABLE><VAR-DATA><VAR-NAME>Temp\xE9rature</VAR-NAME><VAR-UNIT>\xB0" "C</VAR-UNIT></VAR-DATA></VARIABLE>"
      "</MUXVALUE></MUXMASK></QRX-PROJECT>";
  // The three VARIABLEs give three rows. The VAR-NAME inside the XML comment starts no row, so
  // only SPEED, RAM and the third name count.
  const auto table = xmldecoder::ScanSignals(text);
  ASSERT_TRUE(table);
  ASSERT_EQ(table->rows.size(), 3u);
  EXPECT_EQ(table->rows[0][0], "0x0181");
  EXPECT_EQ(table->rows[0][2], "SPEED");
  EXPECT_EQ(table->rows[0][3], "rpm");
  EXPECT_EQ(table->rows[0][5], "0x10");
  EXPECT_EQ(table->rows[1][2], "RAM");
  EXPECT_EQ(table->rows[1][4], "0x30");
  // A field missing from a VAR-DATA leaves its cell empty; the scan does not fail because of it.
  EXPECT_EQ(table->rows[1][5], "");
  EXPECT_EQ(table->rows[2][2], "Temp\xE9rature") << "the file's 8-bit bytes, as the program keeps texts";
  EXPECT_EQ(table->rows[2][3], "\xB0" "C");
  // The column headers are compared character for character, leading spaces and spelling included,
  // so any change to the header text shows here.
  EXPECT_EQ(xmldecoder::Titles()[0], "     Pdo Name");
  EXPECT_EQ(xmldecoder::Titles()[5], "Lenght");

  EXPECT_FALSE(xmldecoder::ScanSignals("<a><VAL-NAME>1</VAL-NAME></a>"));  // no VAR-NAME
  EXPECT_FALSE(xmldecoder::ScanSignals("<VAR-NAME>x"));                    // not XML
  std::string many = "<a>";
  // This builds kMaxRows plus ten names. The scan keeps the first kMaxRows rows and does not
  // refuse the text.
  for (std::size_t i = 0; i < xmldecoder::kMaxRows + 10; ++i) many += "<VAR-NAME>v</VAR-NAME>";
  EXPECT_EQ(xmldecoder::ScanSignals(many + "</a>")->rows.size(), xmldecoder::kMaxRows);
}

TEST(XmlPdoDecoder, DecodingASignal) {
  CanFrame f;
  f.identifier = 0x181;
  f.length = 8;
  const std::uint8_t data[8] = {0xFF, 0xFF, 0x34, 0x12, 0x78, 0x56, 0x34, 0x12};
  std::copy(data, data + 8, f.data);
  const std::uint64_t payload = xmldecoder::FramePayload(f);
  struct Case {
    const char* what;
    xmldecoder::SignalRow row;
    std::uint64_t payload;
    std::int64_t value;
  };
  // Start bits count from 0x20 for payload byte 0, little-endian. So 0x20 with 16 bits reads bytes
  // 0 and 1 as 0xFFFF, and 0x40 with 32 bits reads bytes 4 to 7 as 0x12345678. Decimal 56 is
  // payload bit 24, byte 3, which holds 0x12. Lengths above 32 give 0, as do fields ending past
  // payload bit 63 (0x5C is bit 60, plus 16) and fields that do not parse.
  const Case cases[] = {
      {"bytes 0 and 1", Signal("0x0181", "0x20", "0x10", "0x00048010"), payload, 0xFFFF},
      {"signed", Signal("0x0181", "0x20", "0x10", "0x80048012"), payload, -1},
      {"32 bits", Signal("0x0181", "0x40", "0x20", "0x00048010"), payload, 0x12345678},
      {"decimal fields", Signal("385", "56", "8", "0"), payload, 0x12},
      {"empty length", Signal("0x0181", "0x20", "", "0"), payload, 0},
      {"length 33", Signal("0x0181", "0x20", "0x21", "0"), payload, 0},
      {"past bit 63", Signal("0x0181", "0x5C", "0x10", "0"), payload, 0},
      {"not a number", Signal("0x0181", "0x2G", "0x10", "0"), payload, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(xmldecoder::DecodeSignal(c.row, c.payload), c.value) << c.what;

  f.length = 2;  // bytes past the length read as 0
  // Start 0x30 is payload bit 16, so the field covers bytes 2 and 3, both past the length of 2.
  EXPECT_EQ(xmldecoder::DecodeSignal(Signal("0x0181", "0x30", "0x10", "0"), xmldecoder::FramePayload(f)), 0);
  // The identifier column matches in the 0x and $ hex forms; text that is no number matches
  // nothing.
  EXPECT_TRUE(xmldecoder::RowMatches(Signal("0x0181", "", "", ""), 0x181));
  EXPECT_TRUE(xmldecoder::RowMatches(Signal("$181", "", "", ""), 0x181));
  EXPECT_FALSE(xmldecoder::RowMatches(Signal("TPDO1", "", "", ""), 0x181));
}

}  // namespace
