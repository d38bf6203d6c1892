/*
 * Maps KdfParams to JSON; member order here is also the position of each value in the array form.
 */
#include "nb_proto/kdf_params.hpp"

using nb_base::json::base64url;
using nb_base::json::Fields;
using nb_proto::KdfParams;

void nb_base::json::Record<KdfParams>::fields(Fields<KdfParams>& f) {
  f.field("alg", &KdfParams::alg);
  f.field("m_kib", &KdfParams::m_kib);
  f.field("t", &KdfParams::t);
  f.field("p", &KdfParams::p);
  f.field("salt", &KdfParams::salt, base64url);
}
