# shellcheck shell=bash disable=SC2154,SC2034
# (root, the checkout, is the sourcing script's.)
# The directory of the source releases that the cross builds take:
# NARVOLEN_THIRD_PARTY, or ../shared/third_party beside the checkout.
third_party=${NARVOLEN_THIRD_PARTY:-$root/../shared/third_party}
