#include "tests/support/patcher_process.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testing_support {

namespace fs = std::filesystem;

ProcessResult RunProgram(const std::vector<std::string>& argv, const fs::path& cwd,
                         const std::string& input) {
  int inPipe[2], outPipe[2];
  if (pipe(inPipe) != 0 || pipe(outPipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    close(inPipe[0]);
    close(inPipe[1]);
    close(outPipe[0]);
    close(outPipe[1]);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  std::thread feeder([fd = inPipe[1], input] {
    size_t done = 0;
    while (done < input.size()) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  ProcessResult result;
  char buf[4096];
  for (;;) {
    ssize_t n = read(outPipe[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buf, static_cast<size_t>(n));
  }
  close(outPipe[0]);
  feeder.join();
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::string normalized;
  for (size_t i = 0; i < result.output.size(); ++i) {
    if (result.output[i] == '\r' && i + 1 < result.output.size() && result.output[i + 1] == '\n')
      continue;
    normalized.push_back(result.output[i]);
  }
  result.output = std::move(normalized);
  return result;
}

fs::path PatcherUnderTest() {
  if (const char* env = std::getenv("PATCHER_UNDER_TEST"); env != nullptr && *env != '\0')
    return env;
  return PATCHER_EXE;
}

std::vector<std::string> PatcherLauncher() {
  std::vector<std::string> words;
  if (const char* env = std::getenv("PATCHER_LAUNCHER"); env != nullptr) {
    std::istringstream in(env);
    for (std::string w; in >> w;) words.push_back(w);
  }
  return words;
}

std::vector<std::string> WithoutSuperuserFileRights() {
  if (geteuid() != 0) return {};
  // Root keeps its user, only without the capabilities that pass over
  // file permissions (dropped from the bounding set, they are gone after exec).
  return {"setpriv", "--bounding-set=-dac_override,-dac_read_search"};
}

fs::path MakePatch(const fs::path& dir, const authoring::Payload& payload) {
  const fs::path patcher = PatcherUnderTest();
  const fs::path out = dir / ("patch" + patcher.extension().string());
  authoring::WritePatchExecutable(patcher, payload, out);
  return out;
}

ProcessResult RunPatchIn(const fs::path& dir, const fs::path& exe, const std::string& input) {
  std::vector<std::string> argv = PatcherLauncher();
  argv.push_back(fs::absolute(exe).string());
  return RunProgram(argv, dir, input);
}

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "patcher-test-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ArchiveSnapshot ArchiveSnapshot::Take(const fs::path& dir) {
  ArchiveSnapshot s;
  for (unsigned p = 0; p < 4; ++p) {
    const fs::path part = authoring::PartPath(dir, p);
    s.files.push_back(fs::exists(part) ? authoring::ReadFile(part) : authoring::Bytes{});
  }
  const fs::path index = authoring::IndexPath(dir);
  s.files.push_back(fs::exists(index) ? authoring::ReadFile(index) : authoring::Bytes{});
  return s;
}

}  // namespace testing_support
