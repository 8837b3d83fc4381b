// A web server on the loopback address for the probe's tests: each path has
// its answer (status, header lines, body), a page may be sent slowly or
// without end, and every request is recorded with its header lines. It
// listens on 127.0.0.1 on a port the system picks; each connection is
// answered on a thread of its own, and every wait is bounded.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

class CPageServer {
 public:
  struct CPage {
    int nStatus = 200;
    std::string strHeaders;  // further header lines, each ending in \r\n
    std::string strBody;
    // Drip: the body one byte every nDripMs. Endless: the body repeated
    // until the client goes (or 64 MB, whichever is first).
    int nDripMs = 0;
    bool bEndless = false;
  };
  struct CRequest {
    std::string strMethod, strPath, strHead;
  };

  explicit CPageServer(std::map<std::string, CPage> pages) : m_pages(std::move(pages)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    m_nPort = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Accept(); });
  }
  ~CPageServer() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    for (std::thread& t : m_workers) t.join();
    if (m_listen >= 0) ::close(m_listen);
  }
  CPageServer(const CPageServer&) = delete;
  CPageServer& operator=(const CPageServer&) = delete;

  std::string URL(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(m_nPort) + path; }
  std::vector<CRequest> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  // The most requests that were being answered at one time: from the
  // request's arrival until the last bytes of its answer go out.
  int MostAtOnce() const { return m_nMost; }

 private:
  static bool Readable(int s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::select(s + 1, &set, nullptr, nullptr, &tv) > 0;
  }
  bool Send(int s, const std::string& data) {
    size_t done = 0;
    while (done < data.size() && !m_bStop) {
      const ssize_t n = ::send(s, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return done == data.size();
  }
  void Accept() {
    while (!m_bStop) {
      if (!Readable(m_listen, 20)) continue;
      const int c = ::accept(m_listen, nullptr, nullptr);
      if (c < 0) continue;
      std::lock_guard<std::mutex> lock(m_mutex);
      m_workers.emplace_back([this, c] { Answer(c); });
    }
  }
  void Answer(int c) {
    const int nNow = ++m_nAtOnce;
    for (int most = m_nMost; nNow > most && !m_nMost.compare_exchange_weak(most, nNow);) {
    }
    std::string request;
    char buf[4096];
    for (int i = 0; i < 200 && request.find("\r\n\r\n") == std::string::npos && !m_bStop; ++i) {
      if (!Readable(c, 20)) continue;
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    CRequest r;
    const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      r.strMethod = request.substr(0, sp1);
      r.strPath = request.substr(sp1 + 1, sp2 - sp1 - 1);
      r.strHead = request.substr(0, request.find("\r\n\r\n"));
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_requests.push_back(r);
    }
    auto it = m_pages.find(r.strPath);
    CPage page;
    if (it != m_pages.end()) page = it->second;
    else page.nStatus = 404, page.strBody = "not here";
    std::string head = "HTTP/1.1 " + std::to_string(page.nStatus) + " X\r\n" + page.strHeaders;
    if (!page.bEndless && page.nDripMs == 0) head += "Content-Length: " + std::to_string(page.strBody.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (page.nDripMs == 0 && !page.bEndless) {
      // No longer answering once the last bytes go: the client cannot send
      // its next request before it has them.
      --m_nAtOnce;
      Send(c, head + page.strBody);
    } else {
      if (Send(c, head)) {
        if (page.nDripMs > 0) {
          for (size_t i = 0; i < page.strBody.size() && !m_bStop; ++i) {
            if (!Send(c, page.strBody.substr(i, 1))) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(page.nDripMs));
          }
        } else {
          for (size_t sent = 0; sent < (64u << 20) && !m_bStop; sent += page.strBody.size())
            if (!Send(c, page.strBody)) break;
        }
      }
      --m_nAtOnce;
    }
    ::close(c);
  }

  const std::map<std::string, CPage> m_pages;
  int m_listen = -1;
  int m_nPort = 0;
  std::atomic<bool> m_bStop{false};
  std::atomic<int> m_nAtOnce{0}, m_nMost{0};
  std::mutex m_mutex;
  std::vector<CRequest> m_requests;
  std::thread m_thread;
  std::vector<std::thread> m_workers;
};
