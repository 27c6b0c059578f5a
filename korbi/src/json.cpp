#include "korbi/json.hpp"

#include "korbi/files.hpp"

namespace korbi {
namespace {

// Thrown from the parser's callback to stop at the first level too deep.
struct TooDeep {};

}  // namespace

Json parse_json(std::string_view text, const JsonLimits& limits) {
  if (text.size() > limits.max_bytes)
    throw Failure(ErrorKind::InvalidInput, "invalid JSON: " + std::to_string(text.size()) + " bytes exceed the limit of " +
                                                std::to_string(limits.max_bytes) + " bytes");
  // The parser itself keeps its own stack; the callback sees how deep each
  // array or object starts and stops the parse before the value is built.
  const int max_depth = limits.max_depth;
  Json::parser_callback_t check = [max_depth](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= max_depth)
      throw TooDeep{};
    return true;
  };
  try {
    return Json::parse(text.begin(), text.end(), check);
  } catch (const TooDeep&) {
    throw Failure(ErrorKind::InvalidInput, "invalid JSON: nested deeper than " + std::to_string(max_depth) + " levels");
  } catch (const Json::exception& e) {
    throw Failure(ErrorKind::InvalidInput, std::string("invalid JSON: ") + e.what());
  }
}

Json read_json_file(const std::filesystem::path& path, const JsonLimits& limits) {
  const std::string text = read_regular_file(path, limits.max_bytes);
  try {
    return parse_json(text, limits);
  } catch (const Failure& e) {
    throw Failure(e.kind(), path.string() + ": " + e.what());
  }
}

}  // namespace korbi
