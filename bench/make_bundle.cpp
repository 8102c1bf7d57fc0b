// Writes a front-end folder whose script is as large as a real application bundle (1.7 MB of
// minified-looking JavaScript that Brotli shrinks about 3.5 times), for the benchmarks.
//   make_bundle <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

// Exact byte count of the written script: script() trims its output to this size.
constexpr std::size_t kScriptSize = 1'702'547;

std::string script(std::size_t size) {
    // Fixed seed, so every run writes identical bytes and benchmark results stay comparable.
    std::mt19937 random(20240611);
    const char* const keywords[] = {"function", "return", "const", "let",    "if",   "else",
                                    "for",      "new",    "this",  "await",  "null", "true",
                                    "false",    "typeof", "void",  "export", "class"};
    const char* const punctuation[] = {"(",  ")", "{", "}", ";", ",", ".", "=",   "=>", "&&",
                                       "||", "?", ":", "[", "]", "+", "!", "===", "\n"};
    std::vector<std::string> names;
    const std::string letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_$";
    // 6,000 identifiers of 1 to 9 characters, drawn only from characters a JavaScript identifier
    // may use anywhere.
    for (int i = 0; i < 6000; ++i) {
        std::string name;
        const int length = 1 + static_cast<int>(random() % 9);
        for (int j = 0; j < length; ++j) name += letters[random() % letters.size()];
        names.push_back(name);
    }
    std::string out;
    // The loop overshoots by at most one token, and the longest one (a copied stretch of up to 55
    // bytes) fits in the extra 64, so the string is not reallocated.
    out.reserve(size + 64);
    while (out.size() < size) {
        // Out of 100: 14 copy an earlier stretch (once past 4096 bytes; before that they fall
        // through to names), 44 names, 10 keywords, 3 numbers, 2 quoted names and 27 punctuation.
        const unsigned pick = random() % 100;
        if (pick < 14 && out.size() > 4096) {
            // Code repeats itself: copy a recent stretch, as a minifier's output does.
            const std::size_t length = 8 + random() % 48;
            // Keeps the copy inside existing text: the random offset is at most window - 1, so
            // from is between 1 and size - length. With 5,000 bytes and length 20, window is 4,980
            // and from lies in 21..4,980; the cap limits how far back a copy reaches.
            const std::size_t window = std::min<std::size_t>(out.size() - length, 262144);
            const std::size_t from = out.size() - length - random() % window;
            out += out.substr(from, length);
        } else if (pick < 58) {
            // Frequent names come first: a rough Zipf shape.
            const std::size_t rank = (random() % names.size()) * (random() % 1000) / 1000;
            out += names[rank];
        } else if (pick < 68) {
            out += keywords[random() % std::size(keywords)];
            out += ' ';
        } else if (pick < 71) {
            out += std::to_string(random() % 100000);
        } else if (pick < 73) {
            out += '"' + names[random() % names.size()] + '"';
        } else {
            out += punctuation[random() % std::size(punctuation)];
        }
    }
    // Cuts the overshoot of the last token.
    out.resize(size);
    return out;
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // Binary mode writes the bytes unchanged.
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bundle <folder>\n");
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    write(folder / "index.html",
          "<!doctype html>\n<html><head><script type=\"module\" src=\"/assets/bundle.js\">"
          "</script></head><body></body></html>\n");
    write(folder / "assets" / "bundle.js", script(kScriptSize));
    return 0;
}
