// The context a fuzz target runs the engine in, made anew for every input: a run state of its own (exit
// code, cancel, password, overwrite choices), no front end (lines go nowhere, prompts are refused), and a
// fatal stop that ends the process, which the fuzzing engine reports as a finding.
#pragma once

#include <stdlib.h>

#include "ui/prompts.h"

class FuzzContext {
 public:
  RunState state{};

  FuzzContext() : channel_(state) {
    state.Reporter.Reset();
    InstallReports(&channel_);
  }
  ~FuzzContext() { InstallReports(nullptr); }
  FuzzContext(const FuzzContext&) = delete;
  FuzzContext& operator=(const FuzzContext&) = delete;

 private:
  class Channel final : public PromptChannel {
   public:
    explicit Channel(RunState& state) : PromptChannel(state, nullptr) {}

   protected:
    [[noreturn]] void EndProcess(ExitCode code) override { exit(code); }
  };
  Channel channel_;
};
