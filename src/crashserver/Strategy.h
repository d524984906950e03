#pragma once
// The strategy the server answers to strategy queries: the operator's strategy file when
// one is named and present, else a default that switches the reporter on.
#include <QByteArray>
#include <string>

namespace crashserver {

extern const char kDefaultEncKey[];
extern const char kDefaultEncPubKey[];

struct Strategy {
  bool present = false;   // false: the query is answered without a strategy
  QByteArray payload;     // the strategy record's bytes
  std::string encKey = kDefaultEncKey, encPubKey = kDefaultEncPubKey;
  std::string error;      // why a named file gave no strategy
};

// Reporting, queries and user information on, no addresses of its own, the default keys.
Strategy defaultStrategy();

// The file is read at every call, so edits take effect at the next query. Empty path or a
// missing file: the default. A file that is not a JSON object: no strategy, with the error
// set. The file is an object with "enable", "userInfoEnable", "queryEnable" (each true when
// absent), "url", "expUrl", "encKey", "encPubKey" and "valueMap", or {"rawHex": "..."} for
// record bytes sent as they are.
Strategy loadStrategy(const std::string& path);

}  // namespace crashserver
