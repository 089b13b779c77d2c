// A scripted front end for tests: records every line and progress report, answers prompts from queues. It
// also is the context the engine runs in during the test: its own run state (exit code, cancel, password,
// overwrite settings, error lines) and the prompt channel over both, installed for every layer while it
// lives. A fatal stop ends the process with its code, as in the module (death tests look for that).
#pragma once

#include <stdlib.h>

#include <deque>
#include <string>
#include <vector>

#include "ui/prompts.h"

class RecordingUi : public UiBackend {
 public:
  struct Line {
    std::string text;
    bool isError;
  };
  std::vector<Line> lines;
  std::vector<uint32_t> progress;
  std::deque<std::string> passwords;  // an empty queue refuses the prompt
  std::deque<std::string> volumes;    // "" = OK with the name unchanged; an empty queue gives up
  std::deque<ReplaceChoice> replaces;
  std::deque<std::string> renames;    // an empty queue refuses the rename
  std::deque<bool> retries;
  std::vector<std::string> calls;

  RunState state{};

  RecordingUi() : channel_(state, this), previous_(InstalledReports()) {
    state.Reporter.Reset();
    InstallReports(&channel_);
  }
  ~RecordingUi() override { InstallReports(previous_); }
  RecordingUi(const RecordingUi&) = delete;
  RecordingUi& operator=(const RecordingUi&) = delete;

  PromptChannel& channel() { return channel_; }
  // Back to the state of a new run: exit code 0, not cancelled, no password, no overwrite choice.
  void ResetRun() {
    state = RunState{};
    state.Reporter.Reset();
  }

  void WriteLine(const char* text, bool isError) override { lines.push_back({text, isError}); }
  void SetProgress(uint32_t percent) override { progress.push_back(percent); }
  void PumpOneMessage() override {}
  bool PasswordPrompt(const char* name, char* password) override {
    calls.push_back(std::string("password:") + name);
    if (passwords.empty()) return false;
    StrCopyBounded(password, passwords.front().c_str(), 128);
    passwords.pop_front();
    return true;
  }
  bool NextVolumePrompt(char* name) override {
    calls.push_back(std::string("volume:") + name);
    if (volumes.empty()) return false;
    if (!volumes.front().empty()) StrCopyBounded(name, volumes.front().c_str(), 1024);
    volumes.pop_front();
    return true;
  }
  ReplaceChoice ReplacePrompt(const char* name, uint32_t, uint32_t) override {
    calls.push_back(std::string("replace:") + name);
    if (replaces.empty()) return NotShown;
    ReplaceChoice c = replaces.front();
    replaces.pop_front();
    return c;
  }
  bool RenamePrompt(char* name) override {
    calls.push_back(std::string("rename:") + name);
    if (renames.empty()) return false;
    StrCopyBounded(name, renames.front().c_str(), 80);
    renames.pop_front();
    return true;
  }
  bool WriteRetryPrompt(const char* text, const char*) override {
    calls.push_back(std::string("retry:") + text);
    if (retries.empty()) return false;
    bool r = retries.front();
    retries.pop_front();
    return r;
  }
  bool HasLine(const std::string& text) const {
    for (const Line& l : lines)
      if (l.text == text) return true;
    return false;
  }

 private:
  class TestChannel final : public PromptChannel {
   public:
    TestChannel(RunState& state, UiBackend* backend) : PromptChannel(state, backend) {}

   protected:
    [[noreturn]] void EndProcess(ExitCode code) override { exit(code); }
  };
  TestChannel channel_;
  ExtractReports* previous_;
};
