// A plain driver for the fuzz targets, without a fuzzing engine: every file of the folders (and files) named
// on the command line goes through LLVMFuzzerTestOneInput once, in name order. `make test` links each target
// with it under the sanitizers, so that an input that once found a fault keeps being checked.
//
// The inputs run one after another in one child process, as in a fuzzing run, so that whatever an input
// leaves behind meets the next one. When the child dies (a sanitizer report, a trap, an input that runs out
// of time), the input it was on counts as failed and a new child goes on with the next. The last line is
// "<target> replay: N passed, N failed"; the exit code is 1 when an input failed or there was none.
#include <dirent.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

// Far above what any input of the seed corpora takes, even under the sanitizers.
constexpr unsigned kSecondsPerInput = 60;
// The child's exit code for an input file it cannot read.
constexpr int kUnreadable = 3;

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The files of the folders (without dot files, sorted by name) and the files named directly.
std::vector<std::string> ListInputs(int argc, char** argv) {
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    if (!IsDirectory(arg)) {
      inputs.push_back(arg);
      continue;
    }
    std::vector<std::string> names;
    if (DIR* dir = opendir(arg.c_str())) {
      while (const dirent* entry = readdir(dir))
        if (entry->d_name[0] != '.') names.push_back(entry->d_name);
      closedir(dir);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) inputs.push_back(arg + "/" + name);
  }
  return inputs;
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& data) {
  FILE* f = fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  data.clear();
  uint8_t chunk[65536];
  size_t got;
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) data.insert(data.end(), chunk, chunk + got);
  const bool ok = !ferror(f);
  fclose(f);
  return ok;
}

// The child: runs inputs[first...] in order, with *current naming the input in hand (inputs.size() once all
// have run), then ends through exit() so that the leak check at exit runs.
[[noreturn]] void RunInputs(const std::vector<std::string>& inputs, size_t first, volatile size_t* current) {
  std::vector<uint8_t> data;
  for (size_t i = first; i < inputs.size(); i++) {
    *current = i;
    if (!ReadFile(inputs[i], data)) exit(kUnreadable);
    alarm(kSecondsPerInput);
    // A copy of exactly the input's size, so that the sanitizers see any read past its end.
    std::vector<uint8_t> input(data);
    LLVMFuzzerTestOneInput(input.data(), input.size());
    alarm(0);
  }
  *current = inputs.size();
  exit(0);
}

std::string Describe(int status) {
  char text[64];
  if (WIFSIGNALED(status))
    snprintf(text, sizeof(text), "%s", WTERMSIG(status) == SIGALRM ? "ran out of time" : strsignal(WTERMSIG(status)));
  else if (WEXITSTATUS(status) == kUnreadable)
    snprintf(text, sizeof(text), "cannot be read");
  else
    snprintf(text, sizeof(text), "exit code %d", WEXITSTATUS(status));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const char* slash = strrchr(argv[0], '/');
  const char* target = slash != nullptr ? slash + 1 : argv[0];
  const std::vector<std::string> inputs = ListInputs(argc, argv);
  if (inputs.empty()) {
    fprintf(stderr, "%s replay: no inputs in", target);
    for (int i = 1; i < argc; i++) fprintf(stderr, " %s", argv[i]);
    fprintf(stderr, "\n");
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);

  auto* current = static_cast<volatile size_t*>(
      mmap(nullptr, sizeof(size_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  if (current == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  size_t next = 0, passed = 0, failed = 0;
  while (next < inputs.size()) {
    *current = next;
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
      perror("fork");
      return 1;
    }
    if (child == 0) RunInputs(inputs, next, current);
    int status = 0;
    waitpid(child, &status, 0);
    const size_t reached = *current;
    passed += reached - next;
    const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (reached == inputs.size()) {
      // Every input ran; a failure now comes from the end of the run (leaks found at exit).
      if (!clean) {
        failed++;
        printf("FAIL after the last input: %s\n", Describe(status).c_str());
      }
      break;
    }
    failed++;
    printf("FAIL %s: %s\n", inputs[reached].c_str(), Describe(status).c_str());
    next = reached + 1;
  }
  printf("%s replay: %zu passed, %zu failed\n", target, passed, failed);
  return failed == 0 && !inputs.empty() ? 0 : 1;
}
