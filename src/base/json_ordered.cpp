// The members of the JSON type that keeps its keys' order, compiled here for the whole program
// (see base/result.hpp).
#include "base/result.hpp"

template class nlohmann::basic_json<nlohmann::ordered_map>;
template class nlohmann::detail::serializer<nlohmann::ordered_json>;
