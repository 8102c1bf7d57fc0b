/*
 * Binds the two problem-report routes to the router. The log route reads the shell's log excerpt
 * on a worker and answers from there. The report route parses and checks the JSON body in the
 * handler itself and defers its reply. It then gathers the system context on a worker and hands
 * the report to the reporter, whose callback sends the deferred reply.
 */
#include "api/report_routes.hpp"

#include "api/route_support.hpp"
#include "desktop/log_excerpt.hpp"
#include "desktop/problem_report.hpp"
#include "http/http_server.hpp"

namespace korvi_server {

void add_report_routes(HttpServer& server, ApiContext& context) {
    Router& router = server.router();

    router.add({"GET"}, "/api/report/log", [&context](Exchange& exchange) {
        // The log file's path is worked out here, before the worker runs, so the worker's lambda
        // holds only that path and not the context.
        exchange.respond_from_worker([file = shell_log_file(context.data_folder)] {
            auto excerpt = read_log_excerpt(file);
            if (!excerpt) return refusal(excerpt.failure());
            return Response::json(200, log_answer(*excerpt));
        });
    });

    router.add(
        {"POST"}, "/api/report",
        [&context](Exchange& exchange) {
            auto json = json_object(exchange.request().body());
            if (!json) return exchange.respond(refusal(json.failure()));
            auto report = parse_problem_report(*json);
            if (!report) return exchange.respond(refusal(report.failure()));
            HttpServer& server = exchange.server();
            // After defer the handler returns without answering; the Reply is copied into the
            // later callbacks, and each of the two outcomes below sends it once.
            Reply reply = exchange.defer();
            // What system this is comes from a file: a worker reads it, the main loop sends.
            server.workers().run<ReportContext>(
                [] { return ReportContext::current(); },
                [&context, reply, report = *report](ReportContext about) mutable {
                    context.reporter.send(
                        report, about, [reply](Outcome<ReportResult> result) mutable {
                            if (!result) {
                                reply.send(refusal(result.failure()));
                                return;
                            }
                            reply.send(Response::json(200, report_answer(*result)));
                        });
                });
        },
        RouteOptions{kReportBodyLimit});
}

}  // namespace korvi_server
