// A stand-in for the problem-report service on 127.0.0.1, on the test's own main context: it
// records what it is sent and answers with the status and after the delay the test chooses.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace korvi_server::testing {

// Runs the default main context until `done` holds or `limit` passes; whether it held.
bool spin_until(const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(10));

class ReportService {
  public:
    explicit ReportService(unsigned port = 0);  // 0: any free port
    ~ReportService();
    ReportService(const ReportService&) = delete;
    ReportService& operator=(const ReportService&) = delete;

    unsigned port() const { return port_; }
    std::string url() const;  // http://127.0.0.1:<port>/api/reports

    // Stops listening: the port refuses connections from then on.
    void stop();

    int status = 201;                        // the answer's status
    std::chrono::milliseconds delay{0};      // before answering
    std::vector<nlohmann::json> received;    // the documents, in order
    std::vector<std::string> content_types;  // of each request
    int answered = 0;                        // answers sent

  private:
    static void handle(SoupServer*, SoupServerMessage* message, const char*, GHashTable*,
                       gpointer self);
    SoupServer* server_ = nullptr;
    unsigned port_ = 0;
};

}  // namespace korvi_server::testing
