// Misbehaving servers on the loopback address for the sync tests, where a
// real web server will not misbehave on request: one that takes connections
// and never answers, and one that serves statements whole and cuts every
// other body short. Both listen on 127.0.0.1 on a port the system picks.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
using socket_t = SOCKET;
inline void CloseSocket(socket_t s) { closesocket(s); }
const socket_t kNoSocket = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>
using socket_t = int;
inline void CloseSocket(socket_t s) { ::close(s); }
const socket_t kNoSocket = -1;
#endif

class CLoopbackServer {
 public:
  // Without bodies: listens and never accepts (a request stalls until the
  // client gives up). With them: answers each request on a thread of its
  // own: a path in whole gets that body whole, any other path the first
  // nSent bytes of truncated under a Content-Length of all of it, then the
  // connection closes.
  CLoopbackServer() : CLoopbackServer(false, {}, "", 0) {}
  CLoopbackServer(std::map<std::string, std::string> whole, std::string truncated, size_t nSent)
      : CLoopbackServer(true, std::move(whole), std::move(truncated), nSent) {}
  // Answers each request with what respond returns for its path and its
  // whole head (the status line, headers and body, as sent); called on the
  // server's thread, one request at a time (what it shares with the test
  // needs a lock of its own).
  using Respond = std::function<std::string(const std::string& path, const std::string& request)>;
  explicit CLoopbackServer(Respond respond) : CLoopbackServer(true, {}, "", 0, std::move(respond)) {}
  ~CLoopbackServer() {
    m_bStop = true;
    if (m_thread.joinable()) m_thread.join();
    if (m_listen != kNoSocket) CloseSocket(m_listen);
  }
  CLoopbackServer(const CLoopbackServer&) = delete;
  CLoopbackServer& operator=(const CLoopbackServer&) = delete;

  int Port() const { return m_nPort; }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(m_nPort); }

 private:
  CLoopbackServer(bool bServe, std::map<std::string, std::string> whole, std::string truncated, size_t nSent,
                  Respond respond = nullptr)
      : m_whole(std::move(whole)), m_respond(std::move(respond)), m_strTruncated(std::move(truncated)), m_nSent(nSent) {
#if defined(_WIN32)
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (m_listen == kNoSocket || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listen, 8) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    m_nPort = ntohs(addr.sin_port);
    if (bServe) m_thread = std::thread([this] { Serve(); });
  }

  // Waits up to ms for s to be readable.
  static bool Readable(socket_t s, int ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return ::select(static_cast<int>(s) + 1, &set, nullptr, nullptr, &tv) > 0;
  }
  static void SendAll(socket_t s, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      const int n = ::send(s, data.data() + done, static_cast<int>(data.size() - done), 0);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // Accepts and answers until stopped; every wait is bounded.
  void Serve() {
    while (!m_bStop) {
      if (!Readable(m_listen, 50)) continue;
      socket_t c = ::accept(m_listen, nullptr, nullptr);
      if (c == kNoSocket) continue;
      std::string request;
      char buf[2048];
      for (int i = 0; i < 100 && request.find("\r\n\r\n") == std::string::npos; ++i) {
        if (!Readable(c, 50)) continue;
        const int n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      const size_t sp1 = request.find(' '), sp2 = request.find(' ', sp1 + 1);
      const std::string path = sp1 == std::string::npos || sp2 == std::string::npos
                                   ? std::string()
                                   : request.substr(sp1 + 1, sp2 - sp1 - 1);
      auto it = m_whole.find(path);
      if (m_respond) {
        SendAll(c, m_respond(path, request));
      } else if (it != m_whole.end()) {
        SendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(it->second.size()) +
                       "\r\nConnection: close\r\n\r\n" + it->second);
      } else {
        SendAll(c, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(m_strTruncated.size()) +
                       "\r\nConnection: close\r\n\r\n" + m_strTruncated.substr(0, m_nSent));
      }
      CloseSocket(c);
    }
  }

  const std::map<std::string, std::string> m_whole;
  const Respond m_respond;
  const std::string m_strTruncated;
  const size_t m_nSent;
  socket_t m_listen = kNoSocket;
  int m_nPort = 0;
  std::atomic<bool> m_bStop{false};
  std::thread m_thread;
};
