#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The validators (ETag, Last-Modified) of the pages the filter may change, in the browsers' modes. A
// browser that keeps a page keeps its validators and asks with them whether its copy still stands; the
// origin answers 304 by its own bytes, knowing nothing of the rules. So while a rule is in force a
// filtered page goes out with a validator of ours, which names the rule set it was filtered under and
// carries the origin's tag inside, and a conditional request is passed on only when its validator
// vouches for a copy filtered under the rules now in force. Everything here is pure but the revoked set.

// A weak entity tag of ours: W/"gwk-<rule-set id>-<s|w>-<the origin's opaque tag>". The origin's tag
// needs no escaping: its opaque part is etagc bytes, none of them a quote, and the fields before it have
// fixed lengths, so the last field is read back as it stood. s or w says whether the origin's was strong.
// A rule-set id is RULE_SET_ID_DIGITS lowercase hex digits (FilterRules::m_strRuleId).
constexpr size_t RULE_SET_ID_DIGITS = 16;
// Origin tags longer than this get no tag of ours (the page goes without an ETag): a browser sends the tag
// back in every request for the page, and no origin we know of needs more.
constexpr size_t MAX_ORIGIN_TAG_BYTES = 256;

// The tag of ours for an origin's ETag value (as sent, blanks around it allowed) under the rules with
// strRuleId; nullopt when the value is not exactly one well-formed entity tag of printable ASCII, or is
// longer than MAX_ORIGIN_TAG_BYTES.
std::optional<std::string> WrapEntityTag(std::string_view originValue, std::string_view strRuleId);

// A tag of ours read back.
struct OurEntityTag
{
    std::string_view ruleId; // the rule set it was issued under
    std::string originTag;   // the origin's entity tag, as the origin sent it (weak or strong)
};
// Reads one entity tag (no blanks around it); nullopt when it is not one of ours or is malformed as one.
std::optional<OurEntityTag> UnwrapEntityTag(std::string_view tag);
// The tag claims to be ours (W/"gwk-), parsed or not.
bool LooksLikeOurTag(std::string_view tag);

// The most entity tags an If-None-Match list may hold before it counts as malformed: browsers send one.
constexpr size_t MAX_LISTED_TAGS = 32;
// Splits an If-None-Match value (one field's, blanks around it allowed) into its entity tags, or "*";
// nullopt when it is not a well-formed list (a quote left open, bytes between tags, a tag not of
// printable ASCII, more than MAX_LISTED_TAGS). The views point into value.
std::optional<std::vector<std::string_view>> SplitEntityTagList(std::string_view value);

// Validators whose responses went out while an Apply changed the rules, so that the body they vouch for
// was filtered under more than one rule set (or partly under none). The head had gone before the change
// could be seen; what can still be done is to never let the validator vouch for that body again. Bounded:
// the oldest is forgotten first. Thread-safe.
class CRevokedValidators
{
public:
    // Room for this many: revocations happen only when an Apply meets a page in flight, a few per Apply.
    static constexpr size_t CAPACITY = 1024;
    // strKey is ValidatorKey's.
    void Revoke(std::string strKey);
    bool IsRevoked(std::string_view strKey) const;

private:
    mutable std::mutex m_mutex;
    std::deque<std::string> m_lstKeys; // oldest first
};

// What kind of validator a revoked key is: an entity tag (ours or an origin's) or a Last-Modified date.
enum class ValidatorKind
{
    EntityTag,
    Date,
};
// The key CRevokedValidators holds for a validator's value as a browser sends it back (trimmed).
std::string ValidatorKey(ValidatorKind kind, std::string_view value);

// What the response rewrite needs to know of the request's validators.
struct ValidatorPolicy
{
    std::string_view strRuleId;                   // the rules in force; empty when none is
    const CRevokedValidators* pRevoked = nullptr; // null: nothing is revoked
    bool bHtmlObject = false;                     // the request's object marks the response as HTML (IsHtmlObject)
};

// What becomes of a request's conditional fields.
struct ConditionalPlan
{
    enum class Action
    {
        Keep,          // passed on as they are
        Unwrap,        // If-None-Match names only tags of ours under the rules in force: the origin's tags go
        Unconditional, // the conditional fields go (and Range with If-Range), so the answer is a whole page
    };
    Action action = Action::Keep;
    std::string strIfNoneMatch; // Unwrap: the new value of If-None-Match, the origin's tags
    std::string strRuleId;      // Unwrap: the rule set the browser's copy was filtered under
    bool bRangeGoes = false;    // Unconditional: the request had If-Range, so its Range goes too
};

// Decides for a request head (request line first) with method strMethod:
//   only GET and HEAD, whose 304 and 206 answers stand in for a page, are looked at;
//   while a rule is in force, If-None-Match naming only tags of ours under those rules, none revoked, is
//   unwrapped; tags of ours under other rules, revoked validators or a malformed list make the request
//   unconditional, and so do the origin's own validators (If-None-Match, If-Modified-Since, If-Range)
//   when the request may be for a page the filter changes (its object marks it HTML, or it accepts
//   text/html); an image asked for with the origin's validators keeps them;
//   with no rule in force, a tag of ours (which means nothing to the origin) or a revoked validator makes
//   the request unconditional; the origin's own validators pass.
ConditionalPlan PlanConditionals(std::string_view strHead, std::string_view strMethod, const ValidatorPolicy& policy);

// The names the Unconditional plan drops (Range only with bRangeGoes), and If-Modified-Since with
// If-None-Match for Unwrap, whose new If-None-Match goes in their place.
constexpr std::string_view CONDITIONAL_FIELDS[] = {"if-none-match", "if-modified-since", "if-range"};
constexpr std::string_view RANGE_FIELD = "range";

// A response head (status line first) with its ETag replaced by ours under strRuleId (or dropped when it
// cannot be wrapped, or stands more than once) and its Last-Modified fields dropped, every other byte as
// it was. pIssued, when given, gets the ETag value the head now carries (empty: none).
std::string WrapResponseValidators(std::string_view head, std::string_view strRuleId, std::string* pIssued = nullptr);

// The keys of the validators a response head carries (its ETag and Last-Modified values), for revoking.
std::vector<std::string> ResponseValidatorKeys(std::string_view head);
