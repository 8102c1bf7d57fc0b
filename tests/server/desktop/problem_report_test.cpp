/*
 * Checks the problem report pieces: parse_problem_report turns a JSON request body into a report
 * or a BadRequest failure, report_document joins a report with a ReportContext into the JSON
 * document sent out, and ReportContext::current describes the running installation. The last test
 * compares the detected system name with PRETTY_NAME read here from /etc/os-release, and skips
 * that comparison when the file gives none.
 */
#include "desktop/problem_report.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace korvi_server {
namespace {

using nlohmann::json;

TEST(ProblemReport, ReadsTheRequestBody) {
    auto report = parse_problem_report(
        json{{"what", "The list did not refresh"}, {"contact", "ann@example.org"}, {"log", "l"}});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->what, "The list did not refresh");
    EXPECT_EQ(report->contact, "ann@example.org");
    EXPECT_EQ(report->log, "l");

    // A null contact counts as absent, and an absent log becomes empty text.
    auto bare = parse_problem_report(json{{"what", "x"}, {"contact", nullptr}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->contact, "");
    EXPECT_EQ(bare->log, "");

    // Refused bodies: a missing, empty, whitespace-only or non-string what, a contact or log of
    // the wrong type, and bodies that are not objects.
    const json refused[] = {
        json::object(),
        json{{"what", ""}},
        json{{"what", " \n\t "}},
        json{{"what", 42}},
        json{{"what", "x"}, {"contact", json::array()}},
        json{{"what", "x"}, {"log", false}},
        json::array({"what"}),
        json("what"),
    };
    for (const auto& body : refused) {
        SCOPED_TRACE(body.dump());
        auto failed = parse_problem_report(body);
        ASSERT_FALSE(failed);
        // Every refused body maps to the same fault and code.
        EXPECT_EQ(failed.failure().fault, Fault::BadRequest);
        EXPECT_EQ(failed.failure().code, "bad-request");
    }
}

TEST(ProblemReport, DocumentCarriesTheReportAndItsContext) {
    // A fixed context time makes the time field predictable; it comes out in UTC with a trailing
    // Z.
    ReportContext context{"0.1.0", "Debian GNU/Linux 12 (bookworm)",
                          std::chrono::system_clock::from_time_t(1769850307)};
    // The document adds a constant app field next to the version, os and time from the context.
    json full = report_document({"It broke", "ann@example.org", "[log]\n"}, context);
    EXPECT_EQ(full, (json{{"what", "It broke"},
                          {"contact", "ann@example.org"},
                          {"log", "[log]\n"},
                          {"app", "korvi-desktop"},
                          {"version", "0.1.0"},
                          {"os", "Debian GNU/Linux 12 (bookworm)"},
                          {"time", "2026-01-31T09:05:07Z"}}));

    // A whitespace-only contact and an empty log are left out of the document rather than sent as
    // empty fields.
    json bare = report_document({"It broke", "  ", ""}, context);
    EXPECT_FALSE(bare.contains("contact"));
    EXPECT_FALSE(bare.contains("log"));
}

// PRETTY_NAME from os-release, without its quotes.
std::string pretty_name() {
    std::ifstream in("/etc/os-release");
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("PRETTY_NAME=")) continue;
        // Skips the 12 characters of "PRETTY_NAME=".
        std::string value = line.substr(12);
        // A value opening with a single or double quote loses its first and last character.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'')) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    // Empty when the file is absent or has no PRETTY_NAME line, which makes the test skip its
    // comparison.
    return "";
}

TEST(ProblemReport, ContextOfThisInstallation) {
    auto context = ReportContext::current();
    EXPECT_EQ(context.version, "0.1.0");
    if (std::string expected = pretty_name(); !expected.empty()) {
        EXPECT_EQ(context.os, expected);
    }
    // The context must name some system even when os-release gives nothing to compare with.
    EXPECT_FALSE(context.os.empty());
    // The context time is taken when current() is called, so it must be only seconds old.
    auto age = std::chrono::system_clock::now() - context.time;
    EXPECT_LT(age, std::chrono::seconds(5));
}

}  // namespace
}  // namespace korvi_server
