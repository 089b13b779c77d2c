// quvpack's translations against the module's reading of them: every text of the module translated in a
// filled-in template, the block quvpack makes from it put into a module file, and each translation looked
// up by the module's own code (so quvpack's keys, escapes and block are checked by the reader that counts).
// Then the files quvpack refuses, and its reading of a resource script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_reader.h"
#include "elf_image.h"
#include "platform/disk_file.h"
#include "platform/paths.h"
#include "platform/translation.h"
#include "platform_temp_dir.h"
#include "recording_ui.h"
#include "tools/quvpack/archive_list.h"
#include "tools/quvpack/text.h"
#include "tools/quvpack/translation.h"
#include "translation_keys.h"

namespace {

using platform_test::TempDir;
using translation_test::DialogKey;
using translation_test::StringKey;

// quvpack's key for a text, built from its kind, its context and its English text; the template
// test checks keys built this way against StringKey and DialogKey, which compute them as the
// module does.
std::string Key(const quvw::ModuleText& t) { return quvw::TranslationKey(t.Kind(), t.Context(), t.english); }

// The translation a test gives to a text, with every character that needs an escape, and one (ü) that
// is two bytes in UTF-8 and one in code page 1252.
std::string Translated(const quvw::ModuleText& t) { return "\xC3\xBC \"" + t.english + "\" \\ \t|"; }
// The same translation with ü as the single byte 0xFC: what the module should return once the
// block is in code page 1252. The English part passes through unchanged, so both functions must
// see the same t.english.
std::string TranslatedAnsi(const quvw::ModuleText& t) { return "\xFC \"" + t.english + "\" \\ \t|"; }

std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '"' || c == '\\') out += std::string("\\") + c;
    else out += c;
  }
  return out;
}

// SetUp calls InitCharStep before any block is loaded. TearDown frees table.data, which
// LoadMessages fills. The table starts zeroed, so a test that never loads frees the null it began
// with.
class QuvpackTranslationTest : public ::testing::Test {
 protected:
  void SetUp() override { InitCharStep(); }
  void TearDown() override { MemFree(table.data); }

  // A module file: some bytes, the block, the archive's signature.
  void LoadBlock(const std::vector<uint8_t>& block) {
    const std::string name = dir.Path("setup.exe");
    byte signature[kMarkerSize];
    // The signature is written after the block, so the module looks for the translation in front
    // of what it takes for the archive.
    MakeArchiveMarker(signature);
    {
      DiskFile file;
      // An ASSERT here returns from LoadBlock only, not from the test; the tests check table.data
      // afterwards for that reason.
      ASSERT_TRUE(file.Create(name.c_str(), nullptr));
      // 5000 bytes of module stand before the block, so the block is found away from the start of
      // the file.
      const std::string module(5000, 'M');
      file.Write(module.data(), static_cast<uint32_t>(module.size()));
      file.Write(block.data(), static_cast<uint32_t>(block.size()));
      file.Write(signature, kMarkerSize);
      ASSERT_TRUE(file.Close());
    }
    LoadMessages(table, name.c_str(), signature, kMarkerSize - 1);
  }

  // Strings are looked up with no context as MessageString, and dialog texts with their dialog's
  // context as MessageDialog. The 1024-byte buffer caps what comes back.
  std::string Lookup(const quvw::ModuleText& t) {
    char output[1024];
    LookupMessage(&table, t.english.c_str(), output, sizeof(output),
                  t.role == quvw::ModuleText::String ? nullptr : t.Context().c_str(),
                  t.role == quvw::ModuleText::String ? MessageString : MessageDialog);
    return output;
  }

  RecordingUi ui;
  TempDir dir;
  MessageTable table{};
};

// Size entries end in CRLF and the others in LF, so both line endings are read. Only STARTDLG gets
// a size ("120*110"). Every other dialog gets an empty one, which must leave it unscaled. The
// layout entry is set to RTL.
TEST_F(QuvpackTranslationTest, EveryTextOfTheModuleIsFoundByTheModule) {
  const std::vector<quvw::ModuleText> texts = quvw::BuiltInModuleTexts();
  std::string file = "; filled in\n";
  for (const quvw::ModuleText& t : texts) {
    if (t.role == quvw::ModuleText::Size)
      file += Key(t) + "=\"" + (t.dialog == "STARTDLG" ? "120*110" : "") + "\"\r\n";
    else if (t.role == quvw::ModuleText::Layout)
      file += Key(t) + "=\"RTL\"\n";
    else
      file += "; " + Escaped(t.english) + "\n" + Key(t) + "=\"" + Escaped(Translated(t)) + "\"\n";
  }
  std::vector<std::string> warnings;
  // Code page 1252 turns the UTF-8 ü (C3 BC) into FC, which is why the lookups are compared with
  // TranslatedAnsi.
  LoadBlock(quvw::TranslationBlock(file, texts, 1252, warnings));
  EXPECT_TRUE(warnings.empty());
  ASSERT_NE(table.data, nullptr);
  size_t checked = 0;
  for (const quvw::ModuleText& t : texts) {
    // Size and layout entries have no text to look up; DialogScale and rightToLeft check them
    // below.
    if (t.role == quvw::ModuleText::Size || t.role == quvw::ModuleText::Layout) continue;
    EXPECT_EQ(Lookup(t), TranslatedAnsi(t)) << t.dialog << " " << t.english;
    checked++;
  }
  // Keeps the loop from passing with only a handful of texts checked.
  EXPECT_GT(checked, 60u);
  int32_t width, height;
  EXPECT_TRUE(DialogScale(&table, "STARTDLG", &width, &height));
  EXPECT_EQ(width, 120);
  EXPECT_EQ(height, 110);
  // LICENSEDLG was given an empty size, so it has no scale.
  EXPECT_FALSE(DialogScale(&table, "LICENSEDLG", &width, &height));
  EXPECT_TRUE(table.rightToLeft);
}

TEST_F(QuvpackTranslationTest, TheTemplateListsEveryTextWithTheModulesKey) {
  const std::vector<quvw::ModuleText> texts = quvw::BuiltInModuleTexts();
  const std::string text = quvw::TranslationTemplate(texts);
  // Keys as the module computes them, for texts picked from resources/strings.def and dialogs.rc.
  for (const std::string& entry :
       {StringKey("Error") + "=\"Error\"", StringKey("Extracting %s") + "=\"Extracting %s\"",
        StringKey("The file \"%s\" header is corrupt") + "=\"The file \\\"%s\\\" header is corrupt\"",
        StringKey("Errors encountered while performing the operation\nLook at the information window for more "
                  "details") + "=\"Errors encountered while performing the operation\\nLook at the information "
                               "window for more details\"",
        DialogKey("STARTDLG", "Install") + "=\"Install\"", DialogKey("STARTDLG", "Tolvex self-extracting archive"),
        DialogKey("STARTDLG", "&Destination folder"), DialogKey("REPLACEFILEDLG", "Yes to &All"),
        DialogKey("ASKNEXTVOL", "Insert a disk with this volume and press \"OK\" to try again or press \"Cancel\" "
                                "to break extraction"),
        DialogKey("STARTDLG", "") + "=\"\"", DialogKey("LTR", "LTR") + "=\"LTR\""})
    EXPECT_NE(text.find("\n" + entry), std::string::npos) << entry;
  // Each entry under the comment with its English text; unchanged, the template translates nothing.
  EXPECT_NE(text.find("\n; Error\n" + StringKey("Error") + "="), std::string::npos);
  std::vector<std::string> warnings;
  // Every value of an unchanged template equals its English text. The block then holds only the
  // marker, CRLF and the closing zero byte.
  const std::vector<uint8_t> block = quvw::TranslationBlock(text, texts, 1252, warnings);
  EXPECT_EQ(std::string(block.begin(), block.end()), translation_test::BlockMarker() + "\r\n" + std::string(1, '\0'));
}

TEST(QuvpackTranslationRefusals, LinesTheModuleCouldNotUseAreRefusedWithTheirLineNumber) {
  const std::vector<quvw::ModuleText> texts = quvw::BuiltInModuleTexts();
  const std::string error = StringKey("Error");
  const std::string size = DialogKey("STARTDLG", "");
  const std::string layout = DialogKey("LTR", "LTR");
  std::string upper = DialogKey("STARTDLG", "Install");
  // The ASSERT below makes sure the key has letters at all, so upper-casing it really changes it.
  for (char& c : upper) c = static_cast<char>(toupper(c));
  ASSERT_NE(upper, DialogKey("STARTDLG", "Install"));
  struct {
    std::string file;
    std::string message;  // a part of the error
  } cases[] = {
      {"; ok\n" + error + "=\"Fehler\"\nFehler\n", "line 3: not an entry"},
      {" " + error + "=\"Fehler\"\n", "line 1: not an entry"},
      {error + "=Fehler\n", "line 1: not an entry"},
      {error + "=\"Fehler\n", "line 1: not an entry"},
      {error + " = \"Fehler\"\n", "line 1: not an entry"},
      {error.substr(0, 7) + "=\"Fehler\"\n", "line 1: not an entry"},
      {"\n\n" + upper + "=\"Installieren\"\n", "line 3: the key " + upper + " has capital letters"},
      {"00000000=\"nothing\"\n", "line 1: the key 00000000 names no text"},
      {StringKey("Fehler") + "=\"x\"\n", "names no text"},
      {DialogKey("LICENSEDLG", "Install") + "=\"x\"\n", "names no text"},  // Install is a text of STARTDLG
      {error + "=\"Fehler\"\r\n" + error + "=\"Irrtum\"\r\n", "line 2: the key " + error + " is given a second time"},
      {size + "=\"120\"\n", "the size of STARTDLG is WIDTH*HEIGHT"},
      {size + "=\"120*0\"\n", "the size of STARTDLG is WIDTH*HEIGHT"},
      {size + "=\"*110\"\n", "the size of STARTDLG is WIDTH*HEIGHT"},
      {size + "=\"120x110\"\n", "the size of STARTDLG is WIDTH*HEIGHT"},
      {layout + "=\"rtl\"\n", "the layout is LTR or RTL"},
      {error + "=\"\xD8\xAE\xD8\xB7\xD8\xA3\"\n", "line 1: the text has characters without a form in code page 1252"},
      {error + "=\"Fehl\xFC\"\n", "not UTF-8"},
  };
  // Every case must throw TranslationError; a return counts as a failure. The message is checked
  // as a substring only.
  for (const auto& c : cases) {
    std::vector<std::string> warnings;
    try {
      quvw::TranslationBlock(c.file, texts, 1252, warnings);
      ADD_FAILURE() << "accepted: " << c.file;
    } catch (const quvw::TranslationError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what() << "\nwanted: " << c.message;
    }
  }
}

TEST(QuvpackTranslationBlock, CodePagesLimitsAndSize) {
  const std::vector<quvw::ModuleText> texts = quvw::BuiltInModuleTexts();
  std::vector<std::string> warnings;
  // Arabic in code page 1256: KHAH, TAH, ALEF WITH HAMZA ABOVE.
  std::vector<uint8_t> block =
      quvw::TranslationBlock(StringKey("Error") + "=\"\xD8\xAE\xD8\xB7\xD8\xA3\"\n", texts, 1256, warnings);
  EXPECT_EQ(std::string(block.begin(), block.end()),
            translation_test::BlockMarker() + "\r\n" + StringKey("Error") + "=\"\xCE\xD8\xC3\"\r\n" + std::string(1, '\0'));
  // An unknown code page is refused even for an empty file.
  EXPECT_THROW(quvw::TranslationBlock("", texts, 99999, warnings), quvw::TranslationError);

  // A string longer than the module's 255 characters is written, with a warning.
  warnings.clear();
  // A 300-character string is kept, and one warning names the 255 the module reads and the
  // string's number.
  quvw::TranslationBlock(StringKey("Error") + "=\"" + std::string(300, 'e') + "\"\n", texts, 1252, warnings);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("only the first 255 of the 300 characters of string 126"), std::string::npos) << warnings[0];

  // More than the module reads from the marker on.
  std::string big;
  // 2000 bytes for each string and control text make the block larger than the module reads, so it
  // is refused.
  for (const quvw::ModuleText& t : texts)
    if (t.role == quvw::ModuleText::String || t.role == quvw::ModuleText::Control)
      big += Key(t) + "=\"" + std::string(2000, 'w') + "\"\n";
  EXPECT_THROW(quvw::TranslationBlock(big, texts, 1252, warnings), quvw::TranslationError);
}

// quvpack places a Linux module's translation and archive relative to the end of its ELF image, which the
// module computes on its own: both readings must agree, also on images that are no image to trust.
TEST(QuvpackLinuxModule, ImageEndAsTheModuleComputesIt) {
  std::string shortHeader = elf_test::ElfImage(1000, 64, 2000).substr(0, 40);
  std::string elf32 = elf_test::ElfImage(1000, 64, 2000);
  // Byte 4 is the ELF class; 1 marks a 32-bit image, which both readers must treat as no image
  // (end 0).
  elf32[4] = 1;
  struct {
    const char* what;
    std::string file;
    uint64_t end;
  } cases[] = {
      {"no image", std::string(3000, 'M'), 0},
      {"section table last", elf_test::ElfImage(600000, 64, 600064) + "tail", 600064},
      {"segment last", elf_test::ElfImage(1000, 700000, 700000) + "tail", 700000},
      {"section table past the end", elf_test::ElfImage(9000000, 64, 2000), 120},
      {"segment past the end", elf_test::ElfImage(1000, 9000000, 2000), 1064},
      {"a 32-bit image", elf32, 0},
      {"a header cut short", shortHeader, 0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    // quvpack's reading works on memory, and the module's reading below works on an open file;
    // both must give the same end.
    quvw::MemoryArchiveFile memory(std::vector<uint8_t>(c.file.begin(), c.file.end()));
    EXPECT_EQ(quvw::ElfImageEnd(memory), c.end) << c.what;
    const std::string name = dir.Path("module");
    DiskFile file;
    ASSERT_TRUE(file.Create(name.c_str(), nullptr));
    file.Write(c.file.data(), static_cast<uint32_t>(c.file.size()));
    // Starting away from 0 shows that ElfImageEnd restores the file position it found.
    file.Seek(5, Begin);
    EXPECT_EQ(ElfImageEnd(file), static_cast<int64_t>(c.end)) << c.what;
    EXPECT_EQ(file.Tell(), 5) << c.what << ": the position is kept";
    ASSERT_TRUE(file.Close());
  }

  // A translation already joined is seen in the range searched from the image's end only.
  const std::string image = elf_test::ElfImage(600000, 64, 600064);
  const std::string marker = translation_test::BlockMarker();
  // joined puts the marker right at the image's end. inside writes it at offset 1000, within the
  // image. A search from 600064 finds only the first, and a search from 0 finds both.
  const std::string joined = image + marker + "\r\n";
  std::string inside = image;
  inside.replace(1000, marker.size(), marker);
  EXPECT_TRUE(quvw::HasTranslationBlock(std::vector<uint8_t>(joined.begin(), joined.end()), 600064));
  EXPECT_FALSE(quvw::HasTranslationBlock(std::vector<uint8_t>(inside.begin(), inside.end()), 600064));
  EXPECT_TRUE(quvw::HasTranslationBlock(std::vector<uint8_t>(inside.begin(), inside.end()), 0));
}

// Covers a comment line, a caption with doubled quotes, a -1 id (read as 0xFFFF), controls with no
// text (empty), a hex id (0x10 is 16), a \t escape and a DIALOGEX header. A control kind the
// parser does not know (SLIDER) throws invalid_argument.
TEST(QuvpackDialogScript, TextsOfTheControlsInOrder) {
  const std::string script =
      "// a comment\n"
      "FIRST DIALOG 1, 2, 3, 4\n"
      "STYLE DS_MODALFRAME | WS_POPUP\n"
      "CAPTION \"Say \"\"hi\"\"\"\n"
      "FONT 8, \"MS Sans Serif\"\n"
      "BEGIN\n"
      "  LTEXT \"&Name:\", -1, 6, 8, 170, 8\n"
      "  EDITTEXT 101, 6, 26, 170, 12, ES_AUTOHSCROLL\n"
      "  CONTROL \"\", 102, \"STATIC\", SS_ICON, 6, 16, 170, 8\n"
      "  DEFPUSHBUTTON \"OK\", 1, 36, 48, 50, 14\n"
      "  PUSHBUTTON \"Tab\\there\", 0x10, 96, 48, 50, 14\n"
      "END\n"
      "SECOND DIALOGEX 0, 0, 10, 10\n"
      "BEGIN\n"
      "  COMBOBOX 7, 0, 0, 1, 1\n"
      "END\n";
  const std::vector<quvw::DialogTexts> dialogs = quvw::ParseDialogScript(script);
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].name, "FIRST");
  EXPECT_EQ(dialogs[0].caption, "Say \"hi\"");
  const std::vector<std::pair<uint32_t, std::string>> controls = {
      {0xFFFF, "&Name:"}, {101, ""}, {102, ""}, {1, "OK"}, {16, "Tab\there"}};
  EXPECT_EQ(dialogs[0].controls, controls);
  EXPECT_EQ(dialogs[1].name, "SECOND");
  EXPECT_EQ(dialogs[1].caption, "");
  ASSERT_EQ(dialogs[1].controls.size(), 1u);
  EXPECT_EQ(dialogs[1].controls[0].first, 7u);
  EXPECT_THROW(quvw::ParseDialogScript("X DIALOG 0,0,1,1\nBEGIN\n  SLIDER 1\nEND\n"), std::invalid_argument);
}

}  // namespace
