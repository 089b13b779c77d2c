// The translation block: how it is found in a module file, decoded, and looked up (keys, escapes, line
// ends, the limits), the size entry, the layout entry and LoadText with a table installed. The keys are
// computed with a CRC of the tests' own (translation_keys.h), so a wrong key in the module cannot go
// unnoticed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "elf_image.h"
#include "platform/disk_file.h"
#include "platform/messages.h"
#include "platform/paths.h"
#include "platform/translation.h"
#include "platform_temp_dir.h"
#include "recording_ui.h"
#include "translation_keys.h"

namespace {

using platform_test::TempDir;

using translation_test::DialogKey;
using translation_test::Hex;
using translation_test::PlainCrc32;
using translation_test::StringKey;

const std::string kMarker = translation_test::BlockMarker();

std::string Signature() {
  byte marker[kMarkerSize];
  MakeArchiveMarker(marker);
  return std::string(reinterpret_cast<const char*>(marker), kMarkerSize);
}

// A stand-in for the module's bytes: no marker, no signature, no NUL (which would end the decoding).
std::string ModuleBytes(size_t size) {
  std::string bytes(size, 'M');
  for (size_t i = 0; i < size; i++) bytes[i] = static_cast<char>('A' + i % 23);
  return bytes;
}

class TranslationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitCharStep();
    table = MessageTable{};
  }
  void TearDown() override {
    UseMessageTable(nullptr);
    MemFree(table.data);
  }

  // Writes `content` to a file and loads the table from it.
  void Load(const std::string& content) {
    const std::string name = dir.Path("module.exe");
    {
      DiskFile file;
      ASSERT_TRUE(file.Create(name.c_str(), nullptr));
      file.Write(content.data(), static_cast<uint32_t>(content.size()));
      ASSERT_TRUE(file.Close());
    }
    MemFree(table.data);
    const std::string signature = Signature();
    LoadMessages(table, name.c_str(), reinterpret_cast<const byte*>(signature.data()), kMarkerSize - 1);
  }

  std::string Lookup(const std::string& source, const char* context, MessageKind kind, size_t size = 1024) {
    std::vector<char> output(size);
    LookupMessage(&table, source.c_str(), output.data(), size, context, kind);
    return output.data();
  }

  RecordingUi ui;
  TempDir dir;
  MessageTable table;
};

TEST(TranslationKeyTest, TheTestsCrcIsTheStandardOne) { EXPECT_EQ(PlainCrc32("123456789"), 0xCBF43926u); }

TEST_F(TranslationTest, EntriesAreFoundByKindContextAndTextWithEveryLineEnd) {
  const std::string upperKey = Hex(PlainCrc32("sAll files"), true);
  ASSERT_NE(upperKey, Hex(PlainCrc32("sAll files")));  // the key has letters, so the capital form differs
  Load(ModuleBytes(3000) + kMarker + "\r\n" +
       "; a comment line, and an empty line\r\n\r\n" +
       StringKey("Error") + "=\"Fehler\"\r\n" +                        // CR LF
       DialogKey("STARTDLG", "Install") + "=\"Installieren\"\n" +      // LF
       DialogKey("STARTDLG", "&Destination folder") + "=\"&Zielordner\"\r" +  // CR
       StringKey("Extracting %s") + "=\"Entpacke %s\"\n\n\r\r\n" +
       upperKey + "=\"Schliessen\"\r\n" +
       StringKey("Next volume") + "= \"blank after the equals sign\"\r\n" +
       StringKey("bytes") + "=\"first\"\r\n" + StringKey("bytes") + "=\"second\"\r\n" +
       Signature() + "archive data");
  ASSERT_NE(table.data, nullptr);

  struct {
    const char* source;
    const char* context;
    MessageKind kind;
    const char* expected;
  } cases[] = {
      {"Error", nullptr, MessageString, "Fehler"},
      {"Install", "STARTDLG", MessageDialog, "Installieren"},
      {"&Destination folder", "STARTDLG", MessageDialog, "&Zielordner"},
      {"Extracting %s", nullptr, MessageString, "Entpacke %s"},
      {"Install", "LICENSEDLG", MessageDialog, "Install"},  // another dialog's text
      {"Install", nullptr, MessageString, "Install"},       // a resource string, not a dialog text
      {"Error", "STARTDLG", MessageDialog, "Error"},
      {"All files", nullptr, MessageString, "All files"},   // its key was written in capitals
      {"Next volume", nullptr, MessageString, "Next volume"},  // not ="
      {"bytes", nullptr, MessageString, "first"},           // the first of two entries counts
      {"Unknown text", nullptr, MessageString, "Unknown text"},
  };
  for (const auto& c : cases) EXPECT_EQ(Lookup(c.source, c.context, c.kind), c.expected) << c.source;
}

TEST_F(TranslationTest, EscapesBecomeTheirCharacters) {
  Load(ModuleBytes(100) + kMarker + "\r\n" +
       StringKey("a") + "=\"one\\ntwo\\rthree\\tfour \\\"quoted\\\" back\\\\slash \\x stays\"\r\n" +
       StringKey("b") + "=\"a quote \" inside and \\\\n is no line feed\"\r\n" +
       StringKey("c") + "=\"ends in a backslash\\\\\"\r\n" + Signature());
  EXPECT_EQ(Lookup("a", nullptr, MessageString), "one\ntwo\rthree\tfour \"quoted\" back\\slash \\x stays");
  EXPECT_EQ(Lookup("b", nullptr, MessageString), "a quote \" inside and \\n is no line feed");
  EXPECT_EQ(Lookup("c", nullptr, MessageString), "ends in a backslash\\");
}

TEST_F(TranslationTest, LastEntryWithoutLineEndIsTakenUpTo255Characters) {
  const std::string longText(300, 'x');
  struct {
    std::string tail;  // what follows the last entry's opening quote; the file ends there
    std::string expected;
  } cases[] = {
      {"short\"", "short"},
      {longText + "\"", std::string(255, 'x')},            // the closing quote lies beyond what is taken
      {std::string(254, 'y') + "\"", std::string(254, 'y')},
      {"no closing quote", "no closing quote"},
  };
  for (const auto& c : cases) {
    Load(ModuleBytes(100) + kMarker + "\r\n" + StringKey("last") + "=\"" + c.tail);
    EXPECT_EQ(Lookup("last", nullptr, MessageString), c.expected) << c.tail.size();
  }
}

TEST_F(TranslationTest, LongTranslationsAreCutAtTheBuffer) {
  const std::string longText(600, 'z');
  Load(ModuleBytes(100) + kMarker + "\r\n" + StringKey("Error") + "=\"" + longText + "\"\r\n" +
       DialogKey("STARTDLG", "Install") + "=\"" + longText + "\"\r\n" + Signature());
  for (size_t size : {1u, 2u, 256u, 512u, 601u, 1024u}) {
    std::vector<char> output(size + 64, '#');
    LookupMessage(&table, "Error", output.data(), size, nullptr, MessageString);
    const size_t expected = std::min<size_t>(600, size - 1);
    EXPECT_EQ(std::string(output.data()), std::string(expected, 'z')) << size;
    EXPECT_EQ(std::string(output.data() + size, 64), std::string(64, '#')) << "written past " << size;
  }
  // LoadText's ring buffers hold 256 bytes.
  UseMessageTable(&table);
  EXPECT_EQ(std::string(LoadText(MsgError)), std::string(255, 'z'));
}

TEST_F(TranslationTest, TheBlockIsLookedForBeforeTheArchiveAndWithinTheSearchedArea) {
  const std::string entry = kMarker + "\r\n" + StringKey("Error") + "=\"Fehler\"\r\n";
  // The search reads 8,192 bytes at a time, 16 of them again in the next read, for 64 reads: the last
  // position it tests is 64 * 8,176.
  const size_t lastTested = 64 * 8176;
  struct {
    const char* what;
    std::string content;
    bool found;
  } cases[] = {
      {"at the start", entry + Signature(), true},
      {"after the module", ModuleBytes(4000) + entry + Signature() + "data", true},
      {"across the end of the first read", ModuleBytes(8192 - 6) + entry + Signature(), true},
      {"across the end of the second read", ModuleBytes(8176 + 8192 - 6) + entry + Signature(), true},
      {"at the last position tested", ModuleBytes(lastTested) + entry + Signature(), true},
      {"beyond it", ModuleBytes(lastTested + 1) + entry + Signature(), false},
      {"after the archive's signature", ModuleBytes(4000) + Signature() + "data" + entry, false},
      {"right after the signature", Signature() + entry, false},
      {"without a marker", ModuleBytes(4000) + StringKey("Error") + "=\"Fehler\"\r\n", false},
      {"in a file of 15 bytes", std::string(kMarker) + "\r\n", false},
      {"in an empty file", "", false},
  };
  for (const auto& c : cases) {
    Load(c.content);
    EXPECT_EQ(table.data != nullptr, c.found) << c.what;
    EXPECT_EQ(Lookup("Error", nullptr, MessageString), c.found ? "Fehler" : "Error") << c.what;
  }
}

// A Linux module is searched from the end of its ELF image on, which may lie past the range a Windows
// module's search covers; an image that claims to reach past the file's end is searched from the start.
TEST_F(TranslationTest, ALinuxModuleIsSearchedFromTheEndOfItsImage) {
  const std::string entry = kMarker + "\r\n" + StringKey("Error") + "=\"Fehler\"\r\n";
  const size_t lastTested = 64 * 8176;
  const std::string image = elf_test::ElfImage(600000, 64, 600064);
  std::string withEntryInside = image;
  withEntryInside.replace(500, entry.size(), entry);
  struct {
    const char* what;
    std::string content;
    bool found;
  } cases[] = {
      {"right after a large image", image + entry + Signature(), true},
      {"at the last position tested after it", image + ModuleBytes(lastTested) + entry + Signature(), true},
      {"beyond it", image + ModuleBytes(lastTested + 1) + entry + Signature(), false},
      {"inside the image", withEntryInside + Signature(), false},
      {"behind tables past the file's end", elf_test::ElfImage(9000000, 64, 1000) + entry + Signature(), true},
  };
  for (const auto& c : cases) {
    Load(c.content);
    EXPECT_EQ(Lookup("Error", nullptr, MessageString), c.found ? "Fehler" : "Error") << c.what;
  }
}

TEST_F(TranslationTest, SixtyFourKibibytesAreReadFromTheMarkerOn) {
  // Filler lines that are no entries, then one entry that begins inside the 64 KiB and one after them.
  std::string filler;
  while (filler.size() < 65536 - 300) filler += "; " + std::string(60, '-') + "\r\n";
  Load(ModuleBytes(100) + kMarker + "\r\n" + filler + StringKey("inside") + "=\"drinnen\"\r\n" +
       std::string(400, ';') + "\r\n" + StringKey("outside") + "=\"draussen\"\r\n" + Signature());
  EXPECT_EQ(Lookup("inside", nullptr, MessageString), "drinnen");
  EXPECT_EQ(Lookup("outside", nullptr, MessageString), "outside");
}

TEST_F(TranslationTest, AMissingFileLeavesNoTable) {
  const std::string signature = Signature();
  LoadMessages(table, dir.Path("absent.exe").c_str(), reinterpret_cast<const byte*>(signature.data()),
               kMarkerSize - 1);
  EXPECT_EQ(table.data, nullptr);
  EXPECT_FALSE(table.rightToLeft);
  EXPECT_EQ(Lookup("Error", nullptr, MessageString), "Error");
  EXPECT_TRUE(ui.lines.empty());  // nothing is reported
}

TEST_F(TranslationTest, SizeEntries) {
  struct {
    const char* entry;  // null: no size entry
    int32_t width, height;
    bool scaled;
  } cases[] = {
      {nullptr, 100, 100, false}, {"120*110", 120, 110, true}, {"100*100", 100, 100, false},
      {"90*100", 90, 100, true},  {"150", 100, 100, false},    {"80*x", 80, 0, true},
      {"100*95 ", 100, 95, true},  {"1000*1001", 1000, 1000, true}, {"99999999999*4294967295", 1000, 1000, true},
  };
  for (const auto& c : cases) {
    std::string content = ModuleBytes(100) + kMarker + "\r\n";
    if (c.entry != nullptr) content += DialogKey("STARTDLG", "") + "=\"" + c.entry + "\"\r\n";
    Load(content + Signature());
    int32_t width = 0, height = 0;
    EXPECT_EQ(DialogScale(&table, "STARTDLG", &width, &height), c.scaled) << (c.entry ? c.entry : "none");
    EXPECT_EQ(width, c.width) << (c.entry ? c.entry : "none");
    EXPECT_EQ(height, c.height) << (c.entry ? c.entry : "none");
    // Another dialog has a size entry of its own.
    EXPECT_FALSE(DialogScale(&table, "LICENSEDLG", &width, &height));
  }
}

TEST_F(TranslationTest, TheLayoutEntryChoosesRightToLeft) {
  struct {
    const char* entry;  // the translation of the layout entry; null: none
    bool rightToLeft;
  } cases[] = {{nullptr, false}, {"RTL", true}, {"LTR", false}, {"rtl", false}, {"RTL ", false}, {"RTLX", false}};
  for (const auto& c : cases) {
    std::string content = ModuleBytes(100) + kMarker + "\r\n";
    if (c.entry != nullptr) content += DialogKey("LTR", "LTR") + "=\"" + c.entry + "\"\r\n";
    Load(content + Signature());
    EXPECT_EQ(table.rightToLeft, c.rightToLeft) << (c.entry ? c.entry : "none");
  }
}

TEST_F(TranslationTest, LoadTextGoesThroughTheInstalledTable) {
  Load(ModuleBytes(100) + kMarker + "\r\n" + StringKey("Error") + "=\"Fehler\"\r\n" +
       StringKey("Errors encountered while performing the operation\nLook at the information window for more "
                 "details") + "=\"Fehler sind aufgetreten\\nMehr steht im Informationsfenster\"\r\n" +
       StringKey("") + "=\"text for ids without one\"\r\n" + Signature());
  EXPECT_STREQ(LoadText(MsgError), "Error");  // no table installed yet
  UseMessageTable(&table);
  EXPECT_STREQ(LoadText(MsgError), "Fehler");
  EXPECT_STREQ(LoadText(MsgErrorsEncountered), "Fehler sind aufgetreten\nMehr steht im Informationsfenster");
  EXPECT_STREQ(LoadText(MsgClose), "Close");
  EXPECT_STREQ(LoadText(122), "");  // an id without text stays without one
  UseMessageTable(nullptr);
  EXPECT_STREQ(LoadText(MsgError), "Error");
}

#ifdef _WIN32
TEST(ModuleDialogTest, DialogResourcesOfTheModuleAreFoundByName) {
  EXPECT_TRUE(ModuleHasDialog("STARTDLG"));
  EXPECT_TRUE(ModuleHasDialog("RENAMEDLG"));
  EXPECT_FALSE(ModuleHasDialog("RTL"));
}
#endif

}  // namespace
