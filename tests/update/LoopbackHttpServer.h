/*
 * Serves canned HTTP answers from a background thread, so tests can drive a client against a real
 * socket and then look at what arrived. The constructor binds a loopback port and starts run().
 * run() polls the listener every 20 ms so it sees the stop flag, and hands each accepted
 * connection to serve(). serve() reads the request head, looks up the route for the request path,
 * waits out any delay, writes the answer and half-closes. Routes, per-path hit counts and the last
 * head are shared with the test thread under the mutex; the three event counters are atomics.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

// A small HTTP/1.1 server on 127.0.0.1 for the update tests: one connection at a time, every answer closes
// its connection, and every wait is bounded so a test can never hang on it.
class LoopbackHttpServer
{
  public:
    // What one path answers with. serve() copies it under the lock for each request, so a test may
    // replace it with addRoute between requests.
    struct Route
    {
        int status = 200;
        std::string body;
        juce::String extraHeaders; // complete lines, each ending in "\r\n"
        int delayMs = 0;           // silence before the answer; ends early when the client hangs up
    };

    LoopbackHttpServer()
    {
        // Port 0 lets the system pick a free port, which port() and url() then report, so tests
        // need no fixed port.
        listening = listener.createListener(0, "127.0.0.1");
        if (listening)
            thread = std::thread([this] { run(); });
    }

    ~LoopbackHttpServer()
    {
        // The flag is set before the join so that run() and serve() leave their 20 ms waits. The
        // listener is closed only after the thread is gone, because run() still uses it.
        stopping = true;
        if (thread.joinable())
            thread.join();
        listener.close();
    }

    bool isListening() const { return listening; }
    int port() const { return listener.getBoundPort(); }
    juce::String url(const juce::String& path) const
    {
        return "http://127.0.0.1:" + juce::String(port()) + path;
    }

    void addRoute(const juce::String& path, Route route)
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Assigning again to the same path replaces the earlier route.
        routes[path.toStdString()] = std::move(route);
    }

    int requestsFor(const juce::String& path) const
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = hits.find(path.toStdString());
        // Returns zero for a path never requested. Unknown paths are counted too, because serve()
        // counts before it looks up the route.
        return it == hits.end() ? 0 : it->second;
    }

    juce::String lastRequestHead() const
    {
        std::lock_guard<std::mutex> lock(mutex);
        return lastHead;
    }

    int totalRequests() const { return requests.load(); }
    // A client closed its connection while the server was still holding back the answer.
    int hangUpsDuringDelay() const { return hangUps.load(); }
    // A body could not be sent whole because the client stopped reading.
    int bodiesCutShort() const { return cutShort.load(); }

  private:
    void run()
    {
        while (!stopping)
        {
            // The short readiness wait keeps the loop checking stopping. A zero or negative result
            // just loops again.
            if (listener.waitUntilReady(true, 20) <= 0)
                continue;
            // The unique_ptr closes the client socket once serve() returns, so each answer ends
            // its connection.
            std::unique_ptr<juce::StreamingSocket> client(listener.waitForNextConnection());
            if (client != nullptr)
                serve(client->getRawSocketHandle());
        }
    }

    // Waits up to `timeoutMs` for the socket to become readable; false on time-out or stop.
    bool waitReadable(int fd, int timeoutMs)
    {
        pollfd entry{fd, POLLIN, 0};
        return ::poll(&entry, 1, timeoutMs) > 0;
    }

    void serve(int fd)
    {
        // With a 2 s send time-out, a send to a client that stopped reading fails instead of
        // blocking the thread. bodiesCutShort() counts those failures.
        timeval sendTimeout{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));

        std::string head;
        const auto readDeadline = juce::Time::getMillisecondCounter() + 2000;
        // Reads until the blank line that ends the head, and stops at 16384 bytes. A longer head
        // is served as far as it was read.
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384)
        {
            if (stopping || juce::Time::getMillisecondCounter() > readDeadline)
                return;
            if (!waitReadable(fd, 20))
                continue;
            char buffer[1024];
            const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
            // Zero means the client closed and negative means an error. Either way nothing is
            // answered and the request is not counted.
            if (n <= 0)
                return;
            head.append(buffer, (size_t) n);
        }
        ++requests;

        const auto firstLine = juce::String(head).upToFirstOccurrenceOf("\r\n", false, false);
        // The path is the text between the first two spaces. For example, "GET /a1 HTTP/1.1" gives
        // "/a1", and a query string stays part of the path.
        const auto path =
            firstLine.fromFirstOccurrenceOf(" ", false, false).upToFirstOccurrenceOf(" ", false, false);
        Route route;
        bool known = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            lastHead = juce::String(head);
            ++hits[path.toStdString()];
            const auto it = routes.find(path.toStdString());
            if (it != routes.end())
            {
                route = it->second;
                known = true;
            }
        }
        // An unknown path gets a 404 with a small JSON body and no delay.
        if (!known)
            route = Route{404, "{\"error\":\"not found\"}", {}, 0};

        // While the answer is held back, any readable event is probed. Incoming data is read and
        // dropped, while a zero or failed read means the client hung up; that is counted and the
        // exchange ends unanswered.
        if (route.delayMs > 0)
        {
            const auto until = juce::Time::getMillisecondCounter() + (juce::uint32) route.delayMs;
            while (!stopping && juce::Time::getMillisecondCounter() < until)
            {
                if (waitReadable(fd, 20))
                {
                    char probe[256];
                    if (::recv(fd, probe, sizeof(probe), 0) <= 0)
                    {
                        ++hangUps;
                        return;
                    }
                }
            }
        }

        // Content-Length lets the client stop at the end of the body. extraHeaders come last
        // before the blank line, for example a Location line for a redirect.
        std::string answer = "HTTP/1.1 " + std::to_string(route.status) + " Test\r\n";
        answer += "Content-Type: application/json\r\n";
        answer += "Content-Length: " + std::to_string(route.body.size()) + "\r\n";
        answer += "Connection: close\r\n";
        answer += route.extraHeaders.toStdString();
        answer += "\r\n";
        answer += route.body;

        size_t sent = 0;
        while (sent < answer.size() && !stopping)
        {
            // MSG_NOSIGNAL stops a write to a closed connection from raising SIGPIPE, which would
            // end the test process; the failure is counted as a cut-short body instead.
            const auto n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
            {
                ++cutShort;
                return;
            }
            sent += (size_t) n;
        }
        // Let the client read everything before the connection goes away.
        ::shutdown(fd, SHUT_WR);
        // The wait ends as soon as the client's close makes the socket readable, or after 500 ms
        // at most.
        waitReadable(fd, 500);
    }

    juce::StreamingSocket listener;
    bool listening = false;
    std::atomic<bool> stopping{false};
    std::thread thread;

    mutable std::mutex mutex;
    std::map<std::string, Route> routes;
    std::map<std::string, int> hits;
    juce::String lastHead;
    std::atomic<int> requests{0};
    std::atomic<int> hangUps{0};
    std::atomic<int> cutShort{0};
};
