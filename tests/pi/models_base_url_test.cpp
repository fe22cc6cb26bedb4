/*
 * Checks how a typed model endpoint becomes a base URL, which addresses are then tried, and what
 * provider id is suggested for it. Normalising comes first: the candidates build on its result and
 * pass its error on unchanged. The id is derived separately, from the host of a base URL, and
 * falls back to a fixed name when there is none.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pi/models/base_url.hpp"
#include "pi/models/provider_id.hpp"

namespace {

using pi::models::model_endpoint_candidates;
using pi::models::normalize_model_base_url;

constexpr const char* kExtraParts = "model endpoint cannot include credentials, a query, or a fragment";

TEST(ModelBaseUrl, NormalisesWhatTheUserTyped) {
  struct Case {
    const char* typed;
    const char* base;
  };
  // A missing scheme becomes https, even where "localhost:" could be read as one. A port is
  // dropped only if it is the default of its own scheme, so 443 stays under http. Scheme and host
  // are lowered but the path keeps its case, although its "models" ending is matched in either
  // case.
  const Case cases[] = {
      {"localhost:11434", "https://localhost:11434"},
      {"  http://localhost:11434  ", "http://localhost:11434"},
      {"HTTP://Studio.LOCAL:80/V1/Models/", "http://studio.local/V1"},
      {"http://[::1]:8000/", "http://[::1]:8000"},
      {"https://h:443/v1/", "https://h/v1"},
      {"http://h:443", "http://h:443"},
      {"http://h/v1/models/models", "http://h/v1/models"},  // the ending goes once
      {"http://h//", "http://h"},
      {"models.lan/v1", "https://models.lan/v1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    EXPECT_EQ(normalize_model_base_url(c.typed), c.base);
  }
}

TEST(ModelBaseUrl, RefusesAddressesItCannotUse) {
  struct Case {
    const char* typed;
    const char* message;
  };
  const Case cases[] = {
      {"", "enter a model endpoint"},
      {" \t\u00a0", "enter a model endpoint"},
      {"http://", "enter a valid model endpoint"},
      {"foo://", "enter a valid model endpoint"},
      {"http://exa mple.com", "enter a valid model endpoint"},
      {"ftp://h", "model endpoint must use http or https"},
      {"mailto:x@h", kExtraParts},  // read as https://mailto:x@h
      {"http://user@h", kExtraParts},
      {"http://user:secret@h", kExtraParts},
      {"http://:secret@h", kExtraParts},
      {"http://h/?", kExtraParts},
      {"http://h/?a=1", kExtraParts},
      {"http://h/#", kExtraParts},
      {"http://h/#top", kExtraParts},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const auto base = normalize_model_base_url(c.typed);
    ASSERT_FALSE(base.has_value()) << *base;
    EXPECT_EQ(base.error(), c.message);
    EXPECT_EQ(model_endpoint_candidates(c.typed).error(), c.message);
  }
}

TEST(ModelBaseUrl, ABareServerIsTriedAtItsV1First) {
  using List = std::vector<std::string>;
  EXPECT_EQ(model_endpoint_candidates("localhost:11434"), (List{"https://localhost:11434/v1", "https://localhost:11434"}));
  EXPECT_EQ(model_endpoint_candidates("http://h/"), (List{"http://h/v1", "http://h"}));
  // The "models" ending is removed first, which leaves a bare server, so both addresses are tried.
  EXPECT_EQ(model_endpoint_candidates("http://h/models"), (List{"http://h/v1", "http://h"}));
  // A path, even "/v1/" with its slash, is taken as the place of the list.
  EXPECT_EQ(model_endpoint_candidates("http://h/v1/"), (List{"http://h/v1"}));
  EXPECT_EQ(model_endpoint_candidates("HTTP://Studio.LOCAL:80/V1/Models/"), (List{"http://studio.local/V1"}));
}

TEST(SuggestedProviderId, IsASlugOfTheHost) {
  struct Case {
    const char* base;
    const char* id;
  };
  // The host's first 48 characters are the 47 letters and one dash, so the cut falls right behind
  // a dash.
  const std::string long_host = "http://" + std::string(47, 'a') + "-b-cc.lan";
  // Runs of other characters turn into single dashes, and an id that would start with a digit gets
  // "model-" in front, so [::1] becomes "model-1". A host under ts.net is shortened to its first
  // label only if another label stands between; "tailzz.ts.net" has none and keeps its full name.
  const Case cases[] = {
      {"http://192.168.1.20:1234", "model-192-168-1-20"},
      {"http://[::1]:8000", "model-1"},
      {"https://models.lan/v1", "models-lan"},
      {"https://my-mac.tail1a2b.ts.net", "my-mac"},
      {"https://My-Mac.TAIL1A2B.TS.NET:8443/v1", "my-mac"},
      {"https://my-mac.tail1a2b.ts.net.example", "my-mac-tail1a2b-ts-net-example"},
      {"https://tailzz.ts.net", "tailzz-ts-net"},
      {"not a url", "local-model"},
      {"http://--.lan", "lan"},
      {long_host.c_str(), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},  // cut at 48, the "-" after it dropped
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const std::string id = pi::models::suggested_provider_id(c.base);
    EXPECT_EQ(id, c.id);
    EXPECT_LE(id.size(), pi::models::kProviderIdMaxLength);
  }
}

}  // namespace
