#include "tests/peers/nginx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "tests/support/subprocess.h"

namespace peers {

namespace {

constexpr int kStartSeconds = 30;
constexpr int kStopSeconds = 10;

// nginx lives in /usr/sbin, which a user's PATH may lack.
std::string FindNginx() {
  const char* path = std::getenv("PATH");
  std::istringstream folders(std::string(path != nullptr ? path : "") + ":/usr/sbin:/sbin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    std::string program = folder + "/nginx";
    if (access(program.c_str(), X_OK) == 0) return program;
  }
  return "";
}

// A socket listening on a loopback port that the system picked, and the
// port; -1 when none could be made.
int ListenOnLoopback(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 128) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  *port = ntohs(address.sin_port);
  return fd;
}

std::string Configuration(const NginxSite& site, const std::string& prefix, int port) {
  std::string temp;
  for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
    temp += "  " + std::string(kind) + "_temp_path " + prefix + "/" + kind + "_temp;\n";
  return "daemon off;\n"
         "master_process on;\n"
         "worker_processes 1;\n"
         "pid " +
         prefix +
         "/nginx.pid;\n"
         "error_log " +
         prefix +
         "/error.log info;\n"
         "events { worker_connections 64; }\n"
         "http {\n"
         "  access_log off;\n" +
         temp +
         "  server {\n"
         "    listen 127.0.0.1:" +
         std::to_string(port) + (site.http2 ? " http2" : "") +
         ";\n"
         "    root " +
         prefix + "/files;\n" + site.directives +
         "\n"
         "  }\n"
         "}\n";
}

// Waits up to `seconds` for `pid` to end, without reaping it; whether it did.
bool WaitForExit(pid_t pid, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
      return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace

Nginx::~Nginx() {
  StopNginx(*this);
}

std::string StartNginx(const NginxSite& site, Nginx& nginx) {
  std::string program = FindNginx();
  if (program.empty()) return "nginx is not installed; scripts/setup installs it";
  const std::string prefix = nginx.prefix.path.string();
  // Run as root, nginx's worker gives up its privileges for those of
  // nobody, which must be able to read what it serves.
  chmod(prefix.c_str(), 0755);
  mkdir((prefix + "/files").c_str(), 0755);
  for (const auto& [name, bytes] : site.files) {
    std::string path = nginx.prefix.Write("files/" + name, bytes);
    chmod(path.c_str(), 0644);
  }
  int port = 0;
  int listener = ListenOnLoopback(&port);
  if (listener < 0) return "cannot listen on a loopback port";
  nginx.prefix.Write("nginx.conf", Configuration(site, prefix, port));
  nginx.address = "127.0.0.1:" + std::to_string(port);

  // The socket already listens, so connections wait in its queue until
  // nginx takes them: nginx uses a socket handed to it in the NGINX
  // variable instead of binding its own. Its single-process mode cannot take
  // one (nginx 1.22 crashes), hence a master and one worker in a process
  // group of their own.
  int output = open((prefix + "/output.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  testsupport::SpawnExtras extras;
  extras.env = {"NGINX=" + std::to_string(testsupport::kPassedFd) + ";"};
  extras.pass_fd = listener;
  extras.own_group = true;
  nginx.pid = testsupport::Spawn(
      {program, "-p", prefix + "/", "-c", prefix + "/nginx.conf", "-e", prefix + "/error.log"}, "",
      -1, output, output, testsupport::Sigpipe::kDefault, extras);
  close(listener);
  close(output);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartSeconds);
  while (nginx.prefix.Read("nginx.pid").empty()) {
    if (WaitForExit(nginx.pid, 0) || std::chrono::steady_clock::now() > deadline) {
      std::string why =
          "nginx did not start: " + nginx.prefix.Read("output.log") + "\n" + NginxErrorLog(nginx);
      StopNginx(nginx);
      return why;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

void StopNginx(Nginx& nginx) {
  if (nginx.pid <= 0) return;
  // The master stops its worker and then itself. Until it is reaped its
  // process id, and so its group's, stays ours, so whatever is left of the
  // group can be killed safely.
  kill(nginx.pid, SIGTERM);
  if (!WaitForExit(nginx.pid, kStopSeconds)) {
    kill(-nginx.pid, SIGKILL);
    WaitForExit(nginx.pid, kStopSeconds);
  }
  kill(-nginx.pid, SIGKILL);
  waitpid(nginx.pid, nullptr, 0);
  nginx.pid = -1;
}

std::string NginxErrorLog(const Nginx& nginx) {
  return nginx.prefix.Read("error.log");
}

}  // namespace peers
