// The context a fuzz target runs the engine in, made anew for every input: a run state of its own (exit
// code, cancel, password, overwrite choices), no front end (lines go nowhere, prompts are refused), a fatal
// stop that ends the process, which the fuzzing engine reports as a finding, and no keys remembered from an
// earlier input.
#pragma once

#include <stdlib.h>

#include "crypto/key_derivation.h"
#include "ui/prompts.h"

class FuzzContext {
 public:
  RunState state{};

  FuzzContext() : channel_(state) {
    state.Reporter.Reset();
    InstallReports(&channel_);
    ClearKeyCache();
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
