#include "asset_gen.hpp"

#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include "cpp_emit.hpp"

namespace embed {

namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

}  // namespace

std::vector<AssetFile> read_asset_folder(const std::filesystem::path& folder) {
    if (!std::filesystem::is_directory(folder)) {
        throw std::runtime_error("not a folder: " + folder.string());
    }
    std::vector<AssetFile> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = entry.path().lexically_relative(folder).generic_string();
        files.push_back({"/" + relative, read_file(entry.path())});
    }
    std::sort(files.begin(), files.end(),
              [](const AssetFile& a, const AssetFile& b) { return a.key < b.key; });
    return files;
}

std::vector<std::uint8_t> brotli_compress(std::string_view bytes) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(bytes.size()));
    size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, out.data())) {
        throw std::runtime_error("Brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string generate_assets(const std::filesystem::path& folder, std::string_view function,
                            std::string_view header) {
    const auto split = function.rfind("::");
    const std::string_view ns = split == std::string_view::npos ? "" : function.substr(0, split);
    const std::string_view name =
        split == std::string_view::npos ? function : function.substr(split + 2);
    const std::vector<AssetFile> files = read_asset_folder(folder);

    std::string out;
    out += "// Generated from the folder " + folder.filename().string() +
           " by the build; do not edit.\n";
    if (!header.empty()) out += fmt::format("#include \"{}\"\n\n", header);
    out += "#include <cstdint>\n\n#include \"shell/asset_table.hpp\"\n\n";
    if (!ns.empty()) out += fmt::format("namespace {} {{\n\n", ns);
    out += "namespace {\n\n";

    // Identical files are compressed once and share one stored value.
    std::map<std::string_view, std::size_t> blob_of_content;
    std::vector<std::size_t> blob_of_file;
    std::vector<std::size_t> blob_sizes;
    for (const auto& file : files) {
        auto [found, added] = blob_of_content.emplace(file.bytes, blob_sizes.size());
        blob_of_file.push_back(found->second);
        if (!added) continue;
        const auto compressed = brotli_compress(file.bytes);
        // A string literal compiles far faster than a brace list of the same bytes; the array
        // keeps the literal's terminating zero, which the entry's size leaves out.
        out += fmt::format("// {}: {} bytes, {} stored\n", file.key, file.bytes.size(),
                           compressed.size());
        out +=
            fmt::format("constexpr std::uint8_t kBlob{}[] =\n{};\n\n", blob_sizes.size(),
                        string_literal_lines(std::string_view(
                            reinterpret_cast<const char*>(compressed.data()), compressed.size())));
        blob_sizes.push_back(compressed.size());
    }

    if (files.empty()) {
        out += "constexpr shell::AssetTable kTable{};\n\n";
    } else {
        out += "constexpr shell::AssetEntry kEntries[] = {\n";
        for (std::size_t i = 0; i < files.size(); ++i) {
            const std::size_t blob = blob_of_file[i];
            out += fmt::format("    {{{}, {{kBlob{}, {}}}, {}}},\n", string_literal(files[i].key),
                               blob, blob_sizes[blob], files[i].bytes.size());
        }
        out += "};\n\nconstexpr shell::AssetTable kTable{kEntries, {}};\n\n";
    }
    out += "}  // namespace\n\n";
    out += fmt::format("const shell::AssetTable& {}() {{\n    return kTable;\n}}\n", name);
    if (!ns.empty()) out += fmt::format("\n}}  // namespace {}\n", ns);
    return out;
}

}  // namespace embed
