// Debian's nginx as a test runs it: a prefix folder, configuration and
// error log of its own under the system's temporary folder, one server on a
// loopback port that the system picked, stopped by its process id. No
// system service is started or touched.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/scratch_dir.h"

namespace peers {

// What the one server of the configuration does.
struct NginxSite {
  bool http2 = true;       // the listener speaks HTTP/2 (without, it answers HTTP/1.1)
  std::string directives;  // the server block's directives after its listen line
  // Files written into the prefix folder's "files" folder before the start,
  // name and bytes; `root files;` serves them.
  std::vector<std::pair<std::string, std::string>> files;
};

struct Nginx {
  Nginx() = default;
  ~Nginx();  // stops nginx
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  pid_t pid = -1;       // the master process, leader of a process group of its own
  std::string address;  // 127.0.0.1:PORT
  testsupport::ScratchDir prefix{"fu-nginx"};
};

// Starts nginx serving `site` and waits until it has taken its
// configuration. Returns "" when it runs, else what went wrong (nginx is
// not installed, or it stopped at once: its error log).
std::string StartNginx(const NginxSite& site, Nginx& nginx);

// Stops nginx with SIGTERM, kills what is left of its process group after
// 10 s, and reaps it. Nothing happens when it is not running.
void StopNginx(Nginx& nginx);

// What nginx has written to its error log so far.
std::string NginxErrorLog(const Nginx& nginx);

}  // namespace peers
