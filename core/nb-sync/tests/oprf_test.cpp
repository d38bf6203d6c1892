/*
 * Checks the OPRF steps that OPAQUE builds on: derive a key pair, blind an input, evaluate it with
 * the private key, then finalize with the blind. The replay passes each step's result to the next
 * and compares it with the vector, while the other tests cover refused elements, the input size
 * limit and random blinding.
 */
#include "nb_sync/oprf.hpp"

#include <gtest/gtest.h>

#include "vectors.hpp"

namespace {

using nb_base::Bytes;
using namespace nb_sync;
using nb_test::hex;
using nb_test::hex_of;

// RFC 9497 Appendix A.1.1: the server key from its seed, then blind, evaluate and finalize.
TEST(Oprf, ReplaysRfc9497Vectors) {
  auto doc = nb_test::load_json("rfc9497_oprf_ristretto255_sha512.json");
  auto key = oprf::derive_key_pair(hex(doc["Seed"]), hex(doc["KeyInfo"]));
  ASSERT_TRUE(key);
  EXPECT_EQ(hex_of(key->private_key), doc["skSm"]);
  // The public key and the hashed group element below are stored under a key saying they are not
  // in the RFC, so they are weaker evidence than the published values.
  EXPECT_EQ(hex_of(key->public_key), doc["computed_not_in_rfc"]["pkSm"]);

  for (const auto& v : doc["vectors"]) {
    SCOPED_TRACE(v["source"].get<std::string>());
    auto input = hex(v["Input"]);
    auto group = oprf::hash_to_group(input);
    ASSERT_TRUE(group);
    EXPECT_EQ(hex_of(*group), v["computed_not_in_rfc"]["HashToGroup(Input)"]);

    // The fixed blind makes the element reproducible; finalize needs the same blind to remove it
    // again.
    auto blinded = oprf::blind(input, nb_test::secret<32>(v["Blind"]));
    ASSERT_TRUE(blinded);
    EXPECT_EQ(hex_of(blinded->blinded_element), v["BlindedElement"]);
    auto evaluated = oprf::blind_evaluate(key->private_key, blinded->blinded_element);
    ASSERT_TRUE(evaluated);
    EXPECT_EQ(hex_of(*evaluated), v["EvaluationElement"]);
    auto output = oprf::finalize(input, blinded->blind, *evaluated);
    ASSERT_TRUE(output);
    EXPECT_EQ(hex_of(*output), v["Output"]);
  }
}

TEST(Oprf, RefusesIdentityAndNonCanonicalElements) {
  // Value-initialised to zeros, which is how ristretto255 encodes the identity.
  oprf::Element identity{};
  EXPECT_EQ(oprf::deserialize_element(identity).error(), oprf::Error::invalid_element);
  oprf::Element all_ones;
  all_ones.fill(0xff);  // above the field prime: not canonical
  EXPECT_EQ(oprf::deserialize_element(all_ones).error(), oprf::Error::invalid_element);
  EXPECT_EQ(oprf::deserialize_element(Bytes(31, 1)).error(), oprf::Error::invalid_element);
  // A valid scalar, so the two refusals below can be put down to the element.
  oprf::Scalar k = oprf::random_scalar();
  EXPECT_FALSE(oprf::blind_evaluate(k, identity));
  EXPECT_FALSE(oprf::finalize(Bytes{1}, k, identity));
}

TEST(Oprf, RefusesInputsTooLongForFinalize) {
  Bytes longest(oprf::kMaxInputSize, 7);
  Bytes too_long(oprf::kMaxInputSize + 1, 7);
  EXPECT_TRUE(oprf::blind(longest));
  // The limit is already enforced when blinding, one byte past the longest accepted input, rather
  // than after a round trip to the server.
  EXPECT_EQ(oprf::blind(too_long).error(), oprf::Error::input_too_long);
}

TEST(Oprf, RandomBlindsDiffer) {
  auto a = oprf::blind(Bytes{1, 2, 3});
  auto b = oprf::blind(Bytes{1, 2, 3});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->blinded_element, b->blinded_element);
}

}  // namespace
