// The XML project file: the writer's bytes, the reader's structure and its
// refusals.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "canopen/xml_project.h"
#include "tests/support/work_dir.h"

namespace {

// Sets Kind, Index, Length in bits and Record of one mapping entry. In these tests a Kind 1 entry
// with a Record names that row of the tester items, and in the golden text the Kind 0 entry is
// written as RAM. Record defaults to -1.
PdoMap ProjectEntry(std::uint8_t bits, std::uint16_t index, std::uint8_t kind, std::int32_t record = -1) {
  PdoMap m;
  m.Kind = kind;
  m.Index = index;
  m.Length = bits;
  m.Record = record;
  return m;
}

// Written by hand from the file layout: a TPDO with a 16-bit tester item and
// an 8-bit RAM cell, then a TPDO without entries.
std::string GoldenText() {
  // Each entry's index appears only inside the XML comment before VAR-NAME, and the reading test
  // gets 0x3250 and 0x1234 back from there. The scale 0.501961 matches 128/255, and the minimum
  // -100 is 0xFF9C read as signed 16 bits. Start bits run 0x20, then 0x30 after the 16-bit entry.
  // In the name, the control byte is written as a space, the markup is escaped, and the Latin-1
  // byte is kept as it is.
  const char* lines[] = {
      "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
      "",
      "<QRX-PROJECT>",
      "\t<PRJ-DATA>",
      "\t\t<PRJ-NAME></PRJ-NAME>",
      "\t\t<PRJ-CUSTOMER></PRJ-CUSTOMER>",
      "\t\t<PRJ-USER></PRJ-USER>",
      "\t\t<PRJ-VERSION></PRJ-VERSION>",
      "\t\t<PRJ-COMMENT></PRJ-COMMENT>",
      "\t\t<PRJ-DATE></PRJ-DATE>",
      "\t\t<PRJ-FRAMEFORMAT>0x02</PRJ-FRAMEFORMAT>",
      "\t\t<PRJ-NUMIDBITS>0x0B</PRJ-NUMIDBITS>",
      "\t\t<PRJ-NUMDATABITS>0x40</PRJ-NUMDATABITS>",
      "\t</PRJ-DATA>",
      "\t<MUXMASK>",
      "\t\t<MM-DATA>",
      "\t\t\t<MM-NAME></MM-NAME>",
      "\t\t\t<MM-STARTBIT>0x15</MM-STARTBIT>",
      "\t\t\t<MM-BITLENGTH>0x0B</MM-BITLENGTH>",
      "\t\t</MM-DATA>",
      "\t\t<MUXVALUE>",
      "\t\t\t<VAL-DATA>",
      "\t\t\t\t<VAL-NAME>0x0181</VAL-NAME>",
      "\t\t\t\t<VAL-VALUE>0x0181</VAL-VALUE>",
      "\t\t\t\t<VAL-STATUS>0x07</VAL-STATUS>",
      "\t\t\t</VAL-DATA>",
      "\t\t\t<VARIABLE>",
      "\t\t\t\t<VAR-DATA>",
      "\t\t\t\t\t<!--<VAR-CANOPENINDEX>0x3250<VAR-CANOPENINDEX>-->",
      "\t\t\t\t\t<VAR-NAME>MOTOR \xC9 &lt;A&gt;</VAR-NAME>",
      "\t\t\t\t\t<VAR-UNIT></VAR-UNIT>",
      "\t\t\t\t\t<VAR-STARTBIT>0x20</VAR-STARTBIT>",
      "\t\t\t\t\t<VAR-BITLENGTH>0x10</VAR-BITLENGTH>",
      "\t\t\t\t\t<VAR-TYPE>0x80048012</VAR-TYPE>",
      "\t\t\t\t\t<VAR-SCALE>0.501961</VAR-SCALE>",
      "\t\t\t\t\t<VAR-OFFSET>0</VAR-OFFSET>",
      "\t\t\t\t\t<VAR-MINVAL>-100</VAR-MINVAL>",
      "\t\t\t\t\t<VAR-MAXVAL>4000</VAR-MAXVAL>",
      "\t\t\t\t\t<VAR-DEFVALUE></VAR-DEFVALUE>",
      "\t\t\t\t\t<VAR-STATUS>0x07</VAR-STATUS>",
      "\t\t\t\t</VAR-DATA>",
      "\t\t\t</VARIABLE>",
      "\t\t\t<VARIABLE>",
      "\t\t\t\t<VAR-DATA>",
      "\t\t\t\t\t<!--<VAR-CANOPENINDEX>0x1234<VAR-CANOPENINDEX>-->",
      "\t\t\t\t\t<VAR-NAME>RAM</VAR-NAME>",
      "\t\t\t\t\t<VAR-UNIT></VAR-UNIT>",
      "\t\t\t\t\t<VAR-STARTBIT>0x30</VAR-STARTBIT>",
      "\t\t\t\t\t<VAR-BITLENGTH>0x08</VAR-BITLENGTH>",
      "\t\t\t\t\t<VAR-TYPE>0x00048010</VAR-TYPE>",
      "\t\t\t\t\t<VAR-SCALE>1</VAR-SCALE>",
      "\t\t\t\t\t<VAR-OFFSET>0</VAR-OFFSET>",
      "\t\t\t\t\t<VAR-MINVAL>0</VAR-MINVAL>",
      "\t\t\t\t\t<VAR-MAXVAL>255</VAR-MAXVAL>",
      "\t\t\t\t\t<VAR-DEFVALUE>0</VAR-DEFVALUE>",
      "\t\t\t\t\t<VAR-STATUS>0x07</VAR-STATUS>",
      "\t\t\t\t</VAR-DATA>",
      "\t\t\t</VARIABLE>",
      "\t\t</MUXVALUE>",
      "\t\t<MUXVALUE>",
      "\t\t\t<VAL-DATA>",
      "\t\t\t\t<VAL-NAME>0x0281</VAL-NAME>",
      "\t\t\t\t<VAL-VALUE>0x0281</VAL-VALUE>",
      "\t\t\t\t<VAL-STATUS>0x07</VAL-STATUS>",
      "\t\t\t</VAL-DATA>",
      "\t\t</MUXVALUE>",
      "\t</MUXMASK>",
      "</QRX-PROJECT>",
  };
  std::string text;
  // Every line, the last one included, ends in CR LF, which the writer's output must match to
  // compare equal.
  for (const char* l : lines) text += std::string(l) + "\r\n";
  return text;
}

struct Sample {
  std::vector<ParameterRecord> list;
  std::vector<SdoPdo> pdos;
  // The view points into list, so it is usable only while this Sample lives and the list is not
  // resized.
  pdomap::TesterItems Items() const { return {&list, static_cast<std::uint16_t>(list.size()), 0}; }
};

Sample MakeSample() {
  Sample s;
  ParameterRecord r;
  r.Name = "MOTOR \xC9\x01<A>";  // a Latin-1 letter, a control byte, markup
  r.ObjectIndex = 0x3250;
  r.Class = 0x54;
  r.Scale = 128;
  r.Max = 4000;
  r.Min = 0xFF9C;  // -100 in 16 bits
  s.list.push_back(r);
  SdoPdo first;
  first.CobId = 0x181;
  // TransType is not written to the file; reading back gives 0, not 254.
  first.TransType = 254;
  first.AddMapEntry(ProjectEntry(16, 0x3250, 1, 0));
  first.AddMapEntry(ProjectEntry(8, 0x1234, 0));
  // With no entries, this PDO writes a MUXVALUE that holds only its VAL-DATA.
  SdoPdo second;
  second.CobId = 0x281;
  s.pdos = {first, second};
  return s;
}

// One AddPdo call per PDO, in order, so the MUXVALUEs follow the order of pdos.
std::string Write(const Sample& s) {
  xmlproject::Document doc;
  for (const SdoPdo& p : s.pdos) xmlproject::AddPdo(doc, p, s.Items());
  return xmlproject::ToText(doc);
}

// Any change to whitespace, line ends, field order or number formats fails this comparison.
TEST(XmlProject, TheWriterLaysOutTheFileByteForByte) { EXPECT_EQ(Write(MakeSample()), GoldenText()); }

// Signed exactly for the value classes whose low nibble is 2 or 4.
TEST(XmlProject, TheTypeFollowsTheValueClassLowNibble) {
  const struct {
    std::uint8_t valueClass;
    const char* type;
  } cases[] = {{0x50, "0x00048010"}, {0x51, "0x00048010"}, {0x52, "0x80048012"}, {0x43, "0x00048010"},
               {0x54, "0x80048012"}, {0x24, "0x80048012"}, {0x05, "0x00048010"}, {0x12, "0x80048012"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.valueClass));
    Sample s = MakeSample();
    s.list[0].Class = c.valueClass;
    const std::string text = Write(s);
    const std::size_t at = text.find("<VAR-TYPE>");
    ASSERT_NE(at, std::string::npos);
    // "<VAR-TYPE>" is 10 characters long, and so is "0x" with eight digits. find returns the first
    // VAR-TYPE, the one for the tester item whose class was changed.
    EXPECT_EQ(text.substr(at + 10, 10), c.type);
  }
}

TEST(XmlProject, TextHelpers) {
  // The second argument counts bytes, two digits each. A count of 0 still writes one digit,
  // keeping only the low nibble of 0x1F.
  EXPECT_EQ(xmlproject::FormatHexText(0x181, 2), "0x0181");
  EXPECT_EQ(xmlproject::FormatHexText(7, 1), "0x07");
  EXPECT_EQ(xmlproject::FormatHexText(0x123456, 3), "0x123456");
  EXPECT_EQ(xmlproject::FormatHexText(0x80048012, 4), "0x80048012");
  EXPECT_EQ(xmlproject::FormatHexText(0x1F, 0), "0xF");
  struct Case {
    const char* text;
    std::uint32_t value;
  };
  // Leading spaces and a 0x prefix are skipped, and case does not matter. Parsing stops at the
  // first non-hex character, so "12G4" gives 0x12. Nothing to parse gives 0, and larger values
  // stop at 0x7FFFFFFF.
  for (const Case& c : {Case{"0x0181", 0x181}, Case{"  0x1A", 0x1A}, Case{"ff", 0xFF}, Case{"0x", 0}, Case{"", 0},
                        Case{"12G4", 0x12}, Case{"0xFCFFFFFF", 0x7FFFFFFF}, Case{"123456789ABCDEF", 0x7FFFFFFF}})
    EXPECT_EQ(xmlproject::ParseHexText(c.text), c.value) << c.text;
}

TEST(XmlProject, ARecordWithoutItemsAndTheScaleTexts) {
  Sample s = MakeSample();
  // In these cases the scale text matches Scale/255 in its shortest form: 255 gives 1, 0 gives 0,
  // and 128 gives 0.501961 in the golden text.
  for (auto [scale, text] : {std::pair{255, "1"}, std::pair{0, "0"}}) {
    s.list[0].Scale = scale;
    EXPECT_NE(Write(s).find("<VAR-SCALE>" + std::string(text) + "</VAR-SCALE>"), std::string::npos) << scale;
  }
  SdoPdo lengths;
  lengths.AddMapEntry(ProjectEntry(16, 1, 1));
  lengths.AddMapEntry(ProjectEntry(32, 2, 0));
  lengths.AddMapEntry(ProjectEntry(4, 3, 1));
  xmlproject::Document doc;
  // With no tester items, the Kind 1 entry is named NON STND VALUE. maxVal follows the bit length,
  // 65535 for 16 bits, and the 4-bit entry gets none. Its start bit is 0x20 plus 16 plus 32, which
  // is 0x50.
  xmlproject::AddPdo(doc, lengths, {});
  const auto& vars = doc.muxValues[0].variables;
  EXPECT_EQ(vars[0].name, "NON STND VALUE");
  EXPECT_EQ(vars[0].maxVal, "65535");
  EXPECT_EQ(vars[1].maxVal, "4244635647");
  EXPECT_EQ(vars[2].maxVal, "");
  EXPECT_EQ(vars[2].startBit, "0x50");
}

TEST(XmlProject, ReadingBackGivesTheSameEntries) {
  const Sample s = MakeSample();
  for (bool crlf : {true, false}) {
    std::string text = Write(s);
    if (!crlf)
      for (std::size_t at; (at = text.find('\r')) != std::string::npos;) text.erase(at, 1);
    std::vector<SdoPdo> out;
    const auto result = xmlproject::LoadXmlText(text, out);
    ASSERT_EQ(result.code, 0) << result.reason;
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].CobId, 0x181u);
    EXPECT_EQ(out[0].TransType, 0);
    ASSERT_EQ(out[0].Mapping.size(), 2u);
    // MappedCount is set to the number of entries read.
    EXPECT_EQ(out[0].MappedCount, 2);
    EXPECT_EQ(out[0].Mapping[0].Kind, 1);
    EXPECT_EQ(out[0].Mapping[0].Index, 0x3250);
    EXPECT_EQ(out[0].Mapping[0].Length, 16);
    EXPECT_EQ(out[0].Mapping[1].Kind, 0);
    EXPECT_EQ(out[0].Mapping[1].Index, 0x1234);
    EXPECT_EQ(out[1].CobId, 0x281u);
    // An entry-less MUXVALUE still yields a PDO, with an empty mapping.
    EXPECT_TRUE(out[1].Mapping.empty());
  }
}

TEST(XmlProject, FilesAreSavedWholeAndLoadedWithinBounds) {
  test::WorkDir dir(false);
  const auto file = dir / "project.xml";
  xmlproject::Document doc;
  for (const SdoPdo& p : MakeSample().pdos) xmlproject::AddPdo(doc, p, {});
  ASSERT_EQ(xmlproject::SaveXml(doc, file), 0);
  std::vector<SdoPdo> out;
  EXPECT_EQ(xmlproject::LoadXml(file, out).code, 0);
  EXPECT_EQ(out.size(), 2u);
  std::string error;
  // A file in a folder that does not exist cannot be created, so SaveXml returns nonzero and puts
  // a message in error.
  EXPECT_NE(xmlproject::SaveXml(doc, dir / "missing" / "x.xml", &error), 0);
  EXPECT_FALSE(error.empty());
  // A file that does not exist gives code 100, distinct from code 2 for text that is refused.
  EXPECT_EQ(xmlproject::LoadXml(dir / "none.xml", out).code, 100);
  {
    std::ofstream big(dir / "big.xml", std::ios::binary);
    // 10u << 20 is 10,485,760 spaces; this otherwise valid XML is still refused with code 2.
    big << "<QRX-PROJECT>" << std::string(10u << 20, ' ') << "</QRX-PROJECT>";
  }
  EXPECT_EQ(xmlproject::LoadXml(dir / "big.xml", out).code, 2);
}

TEST(XmlProject, BadFilesAreRefusedWithTheirReason) {
  const std::string good = Write(MakeSample());
  // Replaces the first occurrence of from. from must occur in good, or replace throws
  // std::out_of_range on npos.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  std::string fiveValues = good;
  const std::string empty = "\t\t<MUXVALUE>\r\n\t\t\t<VAL-DATA>\r\n\t\t\t\t<VAL-NAME>0x0381</VAL-NAME>\r\n"
                            "\t\t\t</VAL-DATA>\r\n\t\t</MUXVALUE>\r\n";
  const std::size_t end = fiveValues.find("\t</MUXMASK>");
  // Three entry-less MUXVALUEs inserted before the closing MUXMASK make five in all. The load
  // keeps the first four and still returns 0, with a reason that says so.
  for (int i = 0; i < 3; ++i) fiveValues.insert(end, empty);
  struct Case {
    const char* what;
    std::string text;
    int code;
    const char* reason;
  };
  // For the 65-bit case, 0x31 is 49 bits; after the 16-bit first entry the PDO holds 65 bits, more
  // than 64.
  const Case cases[] = {
      {"truncated", good.substr(0, good.size() / 2), 2, "offset"},
      {"not XML", "MUXMASK;MUXVALUE\r\n", 2, "offset"},
      {"no MUXVALUE", "<QRX-PROJECT><MUXMASK><MM-DATA/></MUXMASK></QRX-PROJECT>", 2, "MUXVALUE"},
      {"65 bits", replaced("<VAR-BITLENGTH>0x08<", "<VAR-BITLENGTH>0x31<"), 2, "64 bits"},
      {"0 bits", replaced("<VAR-BITLENGTH>0x08<", "<VAR-BITLENGTH>0x00<"), 2, "0 bits"},
      {"five MUXVALUEs: the first four", fiveValues, 0, "first four"},
  };
  for (const Case& c : cases) {
    // out starts with one element. A refused load leaves it at one, and a successful load replaces
    // it with four entries instead of appending.
    std::vector<SdoPdo> out{SdoPdo{}};
    const auto result = xmlproject::LoadXmlText(c.text, out);
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_NE(result.reason.find(c.reason), std::string::npos) << c.what << ": " << result.reason;
    EXPECT_EQ(out.size(), c.code == 0 ? 4u : 1u) << c.what;
  }
}

TEST(XmlProject, LaidOutDifferentlyButTheSameStructureLoads) {
  // Spaces for tabs, three-tab MUXVALUE, one line: the structure decides.
  const std::string text =
      "<?xml version=\"1.0\"?><QRX-PROJECT><MUXMASK>   <MUXVALUE><VAL-DATA><VAL-NAME>0x0201</VAL-NAME>"
      "</VAL-DATA><VARIABLE><VAR-DATA><!--<VAR-CANOPENINDEX>0x2000<VAR-CANOPENINDEX>--><VAR-NAME>x</VAR-NAME>"
      "<VAR-BITLENGTH>0x20</VAR-BITLENGTH></VAR-DATA></VARIABLE></MUXVALUE></MUXMASK></QRX-PROJECT>";
  std::vector<SdoPdo> out;
  // This text has no VAR-STARTBIT and no VAL-VALUE. CobId comes from VAL-NAME, the index from the
  // comment, and the length from VAR-BITLENGTH 0x20, which is 32.
  ASSERT_EQ(xmlproject::LoadXmlText(text, out).code, 0);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].CobId, 0x201u);
  EXPECT_EQ(out[0].Mapping.at(0).Index, 0x2000);
  EXPECT_EQ(out[0].Mapping.at(0).Length, 32);
}

TEST(XmlProject, ADoctypeDefinesNoEntities) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE QRX-PROJECT [<!ENTITY cob \"0x0181\"><!ENTITY big \"&cob;&cob;\">]>\n"
      "<QRX-PROJECT><MUXMASK><MUXVALUE><VAL-DATA><VAL-NAME>&cob;</VAL-NAME></VAL-DATA></MUXVALUE>"
      "</MUXMASK></QRX-PROJECT>";
  std::vector<SdoPdo> out;
  // The DOCTYPE declares entities, one built from another. They are not expanded, so "&cob;"
  // reaches the CobId field as literal text, and the load still succeeds.
  const auto result = xmlproject::LoadXmlText(text, out);
  ASSERT_EQ(result.code, 0) << result.reason;
  EXPECT_EQ(out.at(0).CobId, 0u);  // "&cob;" stays text: no hex digits
}

}  // namespace
