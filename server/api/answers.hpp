// The JSON bodies of the API's answers, built from the notes part's values (see server/API.md for
// each route's shape). Pure functions.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "http/response.hpp"
#include "notes/workspace.hpp"

namespace korvi_server {

nlohmann::json note_json(const Note& note);
nlohmann::json saved_json(const Saved& saved);
nlohmann::json trash_item_json(const TrashItem& item);
nlohmann::json move_json(const MoveReport& report);
nlohmann::json links_json(const NoteLinks& links, bool indexing);
nlohmann::json search_json(const SearchAnswer& answer);
nlohmann::json tags_json(const TagList& list);
nlohmann::json titles_json(const std::vector<TitleMatch>& matches);
nlohmann::json index_json(const IndexProgress& progress);
nlohmann::json listing_json(const FolderListing& listing);
nlohmann::json snapshots_json(const std::vector<SnapshotInfo>& snapshots);
nlohmann::json snapshot_json(const SnapshotText& snapshot);

// `"<tag>"`, as an ETag or If-Match header holds it.
std::string quoted_tag(std::string_view tag);

// A refusal as an answer: Response::error, and 428 for if-match-required.
Response refusal(const Failure& failure);

// A note answered with its ETag.
Response note_response(int status, const Note& note);
// A save's answer: 200 with the new ETag, or the refusal; a 412 carries the note as it is now
// ("current", null when it is gone).
Response saved_response(const Guarded<Saved>& saved);

// The tag named by an If-Match header: "<tag>" or W/"<tag>". Nothing for a missing header; 428
// if-match-required for "*" (a save must name what it was based on), 400 bad-request for a
// header that names no tag.
Outcome<std::optional<std::string>> if_match_tag(std::optional<std::string_view> header);

}  // namespace korvi_server
