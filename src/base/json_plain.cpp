// The members of the JSON type, compiled here for the whole program (see base/result.hpp).
#include "base/result.hpp"

template class nlohmann::basic_json<>;
template class nlohmann::detail::serializer<nlohmann::json>;
