#pragma once
// The route handlers behind handle_request, one group per file: enrolment.cpp, intake.cpp,
// reading.cpp, session_reading.cpp. Each runs after the route's scope test.
#include <boost/asio/awaitable.hpp>

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "relay/code/bodies.hpp"
#include "relay/code/routes.hpp"

namespace relay::code::handlers {

// Owner mark only.
Answer enrol(const RequestContext& context, const nlohmann::json& body);
Answer revoke(const RequestContext& context, std::string_view id);

// Idempotent intake.
Answer create_session(const RequestContext& context, const Principal& principal, const nlohmann::json& body);
Answer session_command(const RequestContext& context, const Principal& principal, std::string_view session_id,
                       const nlohmann::json& body);
Answer resolve_interaction(const RequestContext& context, const Principal& principal, std::string_view interaction_id,
                           nlohmann::json body);

// Reads that need no session.
Answer health();
Answer capabilities(const RequestContext& context, const Principal& principal);
boost::asio::awaitable<Answer> models(const RequestContext& context);
Answer events(const RequestContext& context, const Principal& principal);
boost::asio::awaitable<Answer> session_list(const RequestContext& context, const Principal& principal);
Answer stored_receipt(const RequestContext& context, const Principal& principal, std::string_view command_id);

// Reads and requests on one session the principal owns.
boost::asio::awaitable<Answer> session_detail(const RequestContext& context, const Principal& principal,
                                              std::string_view id);
Answer open(const RequestContext& context, const Principal& principal, std::string_view id);
boost::asio::awaitable<Answer> changes(const RequestContext& context, const Principal& principal, std::string_view id);
boost::asio::awaitable<Answer> messages(const RequestContext& context, const Principal& principal, std::string_view id);
Answer interactions(const RequestContext& context, const Principal& principal, std::string_view id);

}  // namespace relay::code::handlers
