/*
 * Parses the kernel's text TCP socket tables into endpoints, states and owning user ids, and
 * searches them for one connection's socket. find_socket_owner splits the table into lines.
 * parse_socket_row splits each line into whitespace fields and decodes the hexadecimal endpoints
 * and state. Lines that do not parse, such as the heading, are skipped. IPv4 addresses are widened
 * to the mapped IPv6 form, so rows from either table compare through the one Endpoint type.
 */
#include "http/peer_table.hpp"

#include <charconv>
#include <cstring>
#include <vector>

namespace korvi_server {

namespace {

// The kernel's TCP state numbers, used to skip rows that no process owns.
constexpr int kEstablished = 1;
constexpr int kTimeWait = 6;
constexpr int kClose = 7;
constexpr int kListen = 10;

bool parse_hex(std::string_view text, std::uint32_t& value) {
    // Takes at most 8 hex digits, which fit 32 bits, and all of the text must be consumed. For
    // example, "1F90" gives 8080, while "1F90x" is refused.
    if (text.empty() || text.size() > 8) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    return error == std::errc() && end == text.data() + text.size();
}

// "0100007F:1F90" (IPv4) or 32 hexadecimal digits and a port (IPv6).
std::optional<Endpoint> parse_endpoint(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view address = text.substr(0, colon);
    std::uint32_t port = 0;
    // The port is hexadecimal too, and anything above 0xFFFF is refused.
    if (!parse_hex(text.substr(colon + 1), port) || port > 0xFFFF) return std::nullopt;
    if (address.size() != 8 && address.size() != 32) return std::nullopt;
    std::array<std::uint8_t, 16> bytes{};
    // One 8-digit word for IPv4, four words for the 32 digits of IPv6.
    for (std::size_t word = 0; word < address.size() / 8; ++word) {
        std::uint32_t value = 0;
        if (!parse_hex(address.substr(word * 8, 8), value)) return std::nullopt;
        // The word was printed from memory as a native integer: its bytes in memory are the
        // address bytes in network order.
        std::memcpy(bytes.data() + word * 4, &value, 4);
    }
    if (address.size() == 8) {
        return ipv4_endpoint({bytes[0], bytes[1], bytes[2], bytes[3]},
                             static_cast<std::uint16_t>(port));
    }
    return ipv6_endpoint(bytes, static_cast<std::uint16_t>(port));
}

// Splits on runs of spaces and tabs and drops empty fields, so leading indentation and column
// padding do not shift field positions.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

}  // namespace

Endpoint ipv4_endpoint(std::array<std::uint8_t, 4> address, std::uint16_t port) {
    Endpoint endpoint;
    // The first ten bytes stay zero and bytes 10 and 11 become 0xFF, which gives the
    // ::ffff:a.b.c.d mapped form. The four IPv4 bytes fill the last four places.
    endpoint.address[10] = 0xFF;
    endpoint.address[11] = 0xFF;
    std::memcpy(endpoint.address.data() + 12, address.data(), 4);
    endpoint.port = port;
    return endpoint;
}

Endpoint ipv6_endpoint(const std::array<std::uint8_t, 16>& address, std::uint16_t port) {
    return Endpoint{address, port};
}

std::optional<SocketRow> parse_socket_row(std::string_view line) {
    // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
    const auto f = fields(line);
    // The eight fields up to the uid are needed, and the first (the row number) must end in ':'.
    // This rejects the heading line.
    if (f.size() < 8 || f[0].empty() || f[0].back() != ':') return std::nullopt;
    auto local = parse_endpoint(f[1]);
    auto remote = parse_endpoint(f[2]);
    std::uint32_t state = 0;
    if (!local || !remote || !parse_hex(f[3], state)) return std::nullopt;
    unsigned long uid = 0;
    // The uid column is decimal, unlike the hexadecimal fields before it.
    auto [end, error] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), uid, 10);
    if (error != std::errc() || end != f[7].data() + f[7].size()) return std::nullopt;
    return SocketRow{*local, *remote, static_cast<int>(state), static_cast<uid_t>(uid)};
}

std::optional<uid_t> find_socket_owner(std::string_view table, const Endpoint& peer,
                                       const Endpoint& server) {
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        auto row = parse_socket_row(table.substr(start, end - start));
        // Advancing before the checks lets continue move to the next line. A table without a
        // trailing newline still has its last line read.
        start = end + 1;
        if (!row || row->local != peer || row->remote != server) continue;
        if (row->state == kTimeWait || row->state == kListen || row->state == kClose) continue;
        // State 0 is below every TCP state and is skipped. The first live row that matches wins.
        if (row->state < kEstablished) continue;
        return row->uid;
    }
    return std::nullopt;
}

}  // namespace korvi_server
