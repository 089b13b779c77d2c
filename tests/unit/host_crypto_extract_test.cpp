// Encrypted archives from the writer, extracted with scripted password answers: encrypted entries (stored,
// compressed, solid, split over volumes) and encrypted headers, with the right, a wrong and no password.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/flow.h"
#include "crypto/key_derivation.h"
#include "tests/unit/recording_ui.h"
#include "tests/unit/scratch_extract_fixture.h"
#include "tools/quvpack/quvwriter.h"

namespace fs = std::filesystem;

namespace {

// A fixed linear congruential sequence that keeps bits 24 to 31 of each state; the same seed
// always gives the same bytes, so a test can rebuild the expected content.
std::string Noise(size_t size, uint32_t seed) {
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 24);
  return s;
}

class CryptoExtractTest : public ScratchExtractTest {
 protected:
  void SetUp() override {
    ScratchExtractTest::SetUp();
    // The key cache is cleared before and after each test, so no test finds a key derived for
    // another.
    ClearKeyCache();
  }
  void TearDown() override {
    ScratchExtractTest::TearDown();
    ClearKeyCache();
  }
  std::string Write(quvw::ArchiveOptions options, const std::vector<quvw::Entry>& entries) {
    quvw::ArchiveWriter writer(options);
    for (const quvw::Entry& e : entries) writer.Add(e);
    // Every archive goes to the same name under root_; WriteFiles returns the volume names, and
    // the first is the one to open.
    archive_ = (root_ / "archive.quv").string();
    return writer.WriteFiles(archive_).front();
  }
  int Extract(const std::string& first) {
    RunExtraction(first.c_str(), ui.state.Reporter);
    return ui.state.Reporter.exitCode;
  }
  // A new, empty destination made the current folder (the previous run's output stays where it was).
  void FreshDestination() {
    // Numbered folders keep each case's output apart, so any file found there came from this run.
    dest_ = root_ / ("dest" + std::to_string(++destinations_));
    fs::create_directories(dest_);
    fs::current_path(dest_);
  }
  size_t PasswordPrompts() const {
    size_t n = 0;
    // rfind at position 0 is a prefix test, so only calls starting with "password:" are counted.
    for (const std::string& c : ui.calls) n += c.rfind("password:", 0) == 0;
    return n;
  }
  static quvw::ArchiveOptions Encrypted(const std::u16string& password, uint8_t version) {
    quvw::ArchiveOptions o;
    o.password = password;
    o.unpVersion = version;
    return o;
  }

  std::string archive_;
  int destinations_ = 0;
};

TEST_F(CryptoExtractTest, RightPasswordExtractsEveryEntryBitExactAndIsAskedOnce) {
  struct Case {
    std::u16string password;
    uint8_t version;
  } cases[] = {
      {u"pw", 29},
      {u"pw", 36},
      {u"a password long enough to be rewritten", 29},  // 38 units: only the non-preserving variant fits
      {u"a password long enough to be rewritten", 36},
  };
  for (const Case& c : cases) {
    ui.ResetRun();
    FreshDestination();
    ui.calls.clear();
    // The password is narrowed one unit at a time, which holds for these ASCII passwords.
    ui.passwords = {std::string(c.password.begin(), c.password.end())};
    // Seeding by version gives the two versions different data.
    const std::string big = Noise(200000, c.version);
    std::string name = Write(Encrypted(c.password, c.version), {File("a.txt", "alpha"), File("dir/big.bin", big), File("empty", "")});
    EXPECT_EQ(Extract(name), 0) << c.version;
    // Any error line fails the case, not just a wrong exit code.
    for (const RecordingUi::Line& l : ui.lines)
      if (l.isError) ADD_FAILURE() << "error line: " << l.text;
    EXPECT_EQ(ReadFile(dest_ / "a.txt"), "alpha");
    EXPECT_TRUE(ReadFile(dest_ / "dir/big.bin") == big);
    EXPECT_TRUE(fs::exists(dest_ / "empty"));
    // Three entries and one prompt: the answer is kept for the rest of the archive.
    EXPECT_EQ(PasswordPrompts(), 1u);
  }
}

TEST_F(CryptoExtractTest, WrongPasswordFailsEachEntryAndKeepsNoFile) {
  ui.passwords = {"wrong"};
  quvw::Entry plain = File("plain.txt", "not encrypted");
  plain.encrypt = 0;
  // Only plain.txt is stored without encryption, so it alone comes out intact.
  std::string name = Write(Encrypted(u"right", 29), {File("a.txt", "alpha"), plain, File("b.txt", Noise(5000, 1))});
  // Both failing entries lead to exit code 3, and neither leaves a file behind.
  EXPECT_EQ(Extract(name), 3);
  EXPECT_TRUE(ui.HasLine("CRC failed in the encrypted file a.txt (wrong password ?)"));
  EXPECT_TRUE(ui.HasLine("CRC failed in the encrypted file b.txt (wrong password ?)"));
  EXPECT_FALSE(fs::exists(dest_ / "a.txt"));
  EXPECT_FALSE(fs::exists(dest_ / "b.txt"));
  EXPECT_EQ(ReadFile(dest_ / "plain.txt"), "not encrypted");
  EXPECT_EQ(PasswordPrompts(), 1u);
}

// No password is queued, so the prompt gets no answer; extraction stops there, later.txt never
// comes out, and CancelState records the cancel.
TEST_F(CryptoExtractTest, NoPasswordStopsAtTheFirstEncryptedEntry) {
  quvw::Entry plain = File("first.txt", "plain");
  plain.encrypt = 0;
  std::string name = Write(Encrypted(u"right", 36), {plain, File("secret.txt", "hidden"), File("later.txt", "x")});
  Extract(name);
  EXPECT_TRUE(ui.HasLine("Wrong password for secret.txt"));
  EXPECT_EQ(ReadFile(dest_ / "first.txt"), "plain");
  EXPECT_FALSE(fs::exists(dest_ / "secret.txt"));
  EXPECT_FALSE(fs::exists(dest_ / "later.txt"));
  EXPECT_EQ(ui.state.CancelState, 1);
}

TEST_F(CryptoExtractTest, SolidCompressedAndSplitEntriesDecryptAcrossCallsAndVolumes) {
  struct Case {
    const char* what;
    uint8_t method;
    bool solid;
    uint64_t volumeSize;
  } cases[] = {
      {"solid stored", 0x30, true, 0},
      {"compressed", 0x33, false, 0},
      {"solid compressed", 0x35, true, 0},
      {"split over volumes", 0x30, false, 7000},
  };
  for (const Case& c : cases) {
    ui.ResetRun();
    FreshDestination();
    // Only files with an extension are removed, which covers the archive and its volumes but not
    // the numbered dest folders.
    for (auto& p : fs::directory_iterator(root_))
      if (p.path().extension() != "") fs::remove(p.path());  // the previous archive and its volumes
    ui.passwords = {"secret"};
    quvw::ArchiveOptions o = Encrypted(u"secret", 29);
    o.method = c.method;
    o.solid = c.solid;
    o.volumeSize = c.volumeSize;
    std::string text;
    for (int i = 0; i < 2000; i++) text += "line " + std::to_string(i % 97) + " of a compressible text\n";
    const std::string noise = Noise(20000, 5);
    std::string name;
    // If the writer throws invalid_argument for a combination of method, solid flag and volume
    // size, the case is marked failed and the loop moves on.
    try {
      name = Write(o, {File("text.txt", text), File("noise.bin", noise), File("again.txt", text.substr(100))});
    } catch (const std::invalid_argument& e) {
      ADD_FAILURE() << c.what << ": the writer cannot build it: " << e.what();
      continue;
    }
    EXPECT_EQ(Extract(name), 0) << c.what;
    EXPECT_TRUE(ReadFile(dest_ / "text.txt") == text) << c.what;
    EXPECT_TRUE(ReadFile(dest_ / "noise.bin") == noise) << c.what;
    EXPECT_TRUE(ReadFile(dest_ / "again.txt") == text.substr(100)) << c.what;
  }
}

TEST_F(CryptoExtractTest, EncryptedHeadersWithTheRightPassword) {
  for (uint8_t version : {29, 36}) {
    ui.ResetRun();
    FreshDestination();
    ui.calls.clear();
    ui.passwords = {"a header password of more than thirty units"};
    quvw::ArchiveOptions o = Encrypted(u"a header password of more than thirty units", version);
    o.encryptHeaders = true;
    o.hasComment = true;
    o.comment = {'T', 'i', 't', 'l', 'e', '=', 'x'};
    std::string name = Write(o, {File("a.txt", "alpha"), File("dir/b.txt", Noise(3000, 9))});
    char* text = nullptr;
    int32_t length = 0;
    // With headers encrypted even the comment needs the password, so this call is where the single
    // prompt happens.
    ReadArchiveComment(name.c_str(), ui.state.Reporter, &text, &length);
    ASSERT_EQ(length, 7) << int(version);
    EXPECT_EQ(std::string(text, 7), "Title=x");
    MemFree(text);
    EXPECT_EQ(Extract(name), 0) << int(version);
    EXPECT_EQ(ReadFile(dest_ / "a.txt"), "alpha");
    // Noise with the same seed rebuilds the expected bytes.
    EXPECT_TRUE(ReadFile(dest_ / "dir/b.txt") == Noise(3000, 9));
    EXPECT_EQ(PasswordPrompts(), 1u) << "the comment reading asked; extraction reused the answer";
  }
}

TEST_F(CryptoExtractTest, EncryptedHeadersWithAWrongPasswordNameTheArchive) {
  ui.passwords = {"wrong"};
  quvw::ArchiveOptions o = Encrypted(u"right", 36);
  o.encryptHeaders = true;
  std::string name = Write(o, {File("a.txt", "alpha")});
  EXPECT_EQ(Extract(name), 3);
  // With headers encrypted the failure line names the archive, not the entry.
  EXPECT_TRUE(ui.HasLine("CRC failed in the encrypted file " + name + " (wrong password ?)"));
  EXPECT_FALSE(fs::exists(dest_ / "a.txt"));
}

}  // namespace
