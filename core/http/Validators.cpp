// Why a tag of ours, and not the origin's passed through: the origin's tag names its own bytes, and the
// browser would get a 304 for the page the rules of another day (or none) made from them. Why weak: the
// filtered bytes of one rule set are the same whenever the origin's are, but a decoded page is re-chunked
// and a held-back tag ends at another slice, so byte ranges of two responses need not line up, which a
// strong tag would promise (If-Range compares strongly, so a range is never resumed on one of ours).
// Why Last-Modified goes: a date cannot say which rules a copy was filtered under, and browsers use it
// both to ask (If-Modified-Since) and to guess freshness without asking.
#include "core/http/Validators.h"

#include <algorithm>

#include "core/base/AsciiText.h"
#include "core/http/HeadFields.h"

namespace {

constexpr std::string_view OUR_PREFIX = "W/\"gwk-";
constexpr std::string_view WEAK_PREFIX = "W/";

// etagc (RFC 9110, 8.8.3) without obs-text: a byte outside printable ASCII is no tag we pass on.
bool IsTagChar(char c)
{
    return c == '!' || (c >= '#' && c <= '~');
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

// The length of the entity tag at the start of text (W/ optional, then a quoted run of tag bytes), or 0
// when none starts there.
size_t EntityTagLength(std::string_view text)
{
    size_t n = text.starts_with(WEAK_PREFIX) ? WEAK_PREFIX.size() : 0;
    if (n >= text.size() || text[n] != '"')
        return 0;
    for (++n; n < text.size(); ++n) {
        if (text[n] == '"')
            return n + 1;
        if (!IsTagChar(text[n]))
            return 0;
    }
    return 0;
}

bool IsLowerHex(std::string_view digits)
{
    return std::all_of(digits.begin(), digits.end(), [](char c) { return IsAsciiDigit(c) || (c >= 'a' && c <= 'f'); });
}

bool ContainsNoCase(std::string_view text, std::string_view what)
{
    for (size_t n = 0; n + what.size() <= text.size(); ++n) {
        if (EqualsNoCase(text.substr(n, what.size()), what))
            return true;
    }
    return false;
}

bool IsNamed(const HeadField& field, std::string_view name)
{
    return !field.name.empty() && EqualsNoCase(field.name, name);
}

} // namespace

std::optional<std::string> WrapEntityTag(std::string_view originValue, std::string_view strRuleId)
{
    const std::string_view tag = TrimHeaderValue(originValue);
    if (tag.empty() || tag.size() > MAX_ORIGIN_TAG_BYTES || EntityTagLength(tag) != tag.size())
        return std::nullopt;
    const bool bWeak = tag.starts_with(WEAK_PREFIX);
    const std::string_view opaque = tag.substr(bWeak ? WEAK_PREFIX.size() + 1 : 1);
    std::string strOut(OUR_PREFIX);
    strOut.append(strRuleId).append(bWeak ? "-w-" : "-s-").append(opaque);
    return strOut;
}

std::optional<OurEntityTag> UnwrapEntityTag(std::string_view tag)
{
    // W/"gwk-, the id, "-s-" or "-w-", the origin's opaque tag with its closing quote.
    constexpr size_t FLAG_BYTES = 3;
    if (!tag.starts_with(OUR_PREFIX) || EntityTagLength(tag) != tag.size())
        return std::nullopt;
    std::string_view rest = tag.substr(OUR_PREFIX.size());
    if (rest.size() < RULE_SET_ID_DIGITS + FLAG_BYTES + 1)
        return std::nullopt;
    const std::string_view id = rest.substr(0, RULE_SET_ID_DIGITS);
    const std::string_view flag = rest.substr(RULE_SET_ID_DIGITS, FLAG_BYTES);
    const std::string_view opaque = rest.substr(RULE_SET_ID_DIGITS + FLAG_BYTES); // closing quote included
    if (!IsLowerHex(id) || (flag != "-s-" && flag != "-w-") || opaque.size() > MAX_ORIGIN_TAG_BYTES)
        return std::nullopt;
    OurEntityTag ours{id, flag == "-w-" ? "W/\"" : "\""};
    ours.originTag.append(opaque);
    return ours;
}

bool LooksLikeOurTag(std::string_view tag)
{
    return tag.starts_with(OUR_PREFIX);
}

std::optional<std::vector<std::string_view>> SplitEntityTagList(std::string_view value)
{
    value = TrimHeaderValue(value);
    if (value == "*")
        return std::vector<std::string_view>{value};
    std::vector<std::string_view> lstTags;
    // Each round: separators (blanks and the commas of empty elements), then a tag and the blanks after it,
    // which must be followed by a comma or the end.
    while (!value.empty()) {
        if (IsBlank(value.front()) || value.front() == ',') {
            value.remove_prefix(1);
            continue;
        }
        const size_t nTag = EntityTagLength(value);
        if (nTag == 0 || lstTags.size() == MAX_LISTED_TAGS)
            return std::nullopt;
        lstTags.push_back(value.substr(0, nTag));
        value.remove_prefix(nTag);
        while (!value.empty() && IsBlank(value.front()))
            value.remove_prefix(1);
        if (!value.empty() && value.front() != ',')
            return std::nullopt;
    }
    return lstTags;
}

void CRevokedValidators::Revoke(std::string strKey)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_lstKeys.begin(), m_lstKeys.end(), strKey) != m_lstKeys.end())
        return;
    if (m_lstKeys.size() == CAPACITY)
        m_lstKeys.pop_front();
    m_lstKeys.push_back(std::move(strKey));
}

bool CRevokedValidators::IsRevoked(std::string_view strKey) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::find(m_lstKeys.begin(), m_lstKeys.end(), strKey) != m_lstKeys.end();
}

std::string ValidatorKey(ValidatorKind kind, std::string_view value)
{
    std::string strKey(kind == ValidatorKind::EntityTag ? "E " : "D ");
    return strKey.append(TrimHeaderValue(value));
}

ConditionalPlan PlanConditionals(std::string_view strHead, std::string_view strMethod, const ValidatorPolicy& policy)
{
    ConditionalPlan plan;
    if (strMethod != "GET" && strMethod != "HEAD")
        return plan;

    // The request's conditional fields and whether it accepts HTML, in one walk. A folded conditional
    // field is no form a browser sends: it counts as malformed.
    std::vector<std::string_view> lstNoneMatch;
    bool bNoneMatch = false, bMalformed = false, bAcceptsHtml = false, bClaimsOurs = false;
    std::optional<std::string_view> modifiedSince, ifRange;
    CHeadFields fields(AfterFirstLine(strHead));
    for (HeadField field; fields.Next(field);) {
        if (IsNamed(field, "accept")) {
            bAcceptsHtml = bAcceptsHtml || ContainsNoCase(field.value, "text/html");
        } else if (IsNamed(field, "if-none-match")) {
            bNoneMatch = true;
            bClaimsOurs = bClaimsOurs || field.value.find(OUR_PREFIX) != std::string_view::npos;
            const auto tags = SplitEntityTagList(field.value);
            bMalformed = bMalformed || field.bContinuation || !tags;
            if (tags && !field.bContinuation)
                lstNoneMatch.insert(lstNoneMatch.end(), tags->begin(), tags->end());
        } else if (IsNamed(field, "if-modified-since")) {
            modifiedSince = TrimHeaderValue(field.value);
            bMalformed = bMalformed || field.bContinuation;
        } else if (IsNamed(field, "if-range")) {
            ifRange = TrimHeaderValue(field.value);
            bMalformed = bMalformed || field.bContinuation;
        }
    }
    if (!bNoneMatch && !modifiedSince && !ifRange)
        return plan;

    const bool bRules = !policy.strRuleId.empty();
    const bool bMayBeHtml = policy.bHtmlObject || bAcceptsHtml;
    auto revoked = [&](ValidatorKind kind, std::string_view value) {
        return policy.pRevoked != nullptr && policy.pRevoked->IsRevoked(ValidatorKey(kind, value));
    };
    // A malformed list cannot be unwrapped; without a rule it still may not carry a tag of ours on.
    bool bUnconditional = bMalformed && (bRules || bClaimsOurs);

    if (bNoneMatch && !bMalformed) {
        size_t nOursNow = 0;
        bool bOursElse = false, bForeign = false, bRevoked = false;
        std::string strOrigin;
        for (std::string_view tag : lstNoneMatch) {
            bRevoked = bRevoked || revoked(ValidatorKind::EntityTag, tag);
            if (!LooksLikeOurTag(tag)) {
                bForeign = true;
                continue;
            }
            const std::optional<OurEntityTag> ours = UnwrapEntityTag(tag);
            if (!ours || !bRules || ours->ruleId != policy.strRuleId) {
                bOursElse = true;
                continue;
            }
            ++nOursNow;
            strOrigin.append(strOrigin.empty() ? "" : ", ").append(ours->originTag);
        }
        if (bOursElse || bRevoked || (bRules && bForeign && bMayBeHtml))
            bUnconditional = true;
        else if (nOursNow > 0 && !bForeign) {
            plan.action = ConditionalPlan::Action::Unwrap;
            plan.strIfNoneMatch = std::move(strOrigin);
            plan.strRuleId = policy.strRuleId;
        }
    }
    // Beside If-None-Match an origin ignores If-Modified-Since; alone it is the origin's own validator,
    // since no page that the filter may change goes out with a Last-Modified while a rule is in force.
    if (modifiedSince && !bNoneMatch && (revoked(ValidatorKind::Date, *modifiedSince) || (bRules && bMayBeHtml)))
        bUnconditional = true;
    // If-Range holds a tag or a date. Ours are weak, which If-Range never matches: the origin would send
    // the whole page anyway, so the field goes rather than carry a tag of ours.
    if (ifRange && (LooksLikeOurTag(*ifRange) || revoked(ValidatorKind::EntityTag, *ifRange) ||
                    revoked(ValidatorKind::Date, *ifRange) || (bRules && bMayBeHtml)))
        bUnconditional = true;

    if (bUnconditional) {
        plan = ConditionalPlan();
        plan.action = ConditionalPlan::Action::Unconditional;
        plan.bRangeGoes = ifRange.has_value();
    }
    return plan;
}

std::string WrapResponseValidators(std::string_view head, std::string_view strRuleId, std::string* pIssued)
{
    // First the one ETag, if there is exactly one and it is not folded; then the copy.
    std::optional<std::string_view> originTag;
    int nTags = 0;
    bool bFolded = false;
    CHeadFields scan(AfterFirstLine(head));
    for (HeadField field; scan.Next(field);) {
        if (!IsNamed(field, "etag"))
            continue;
        bFolded = bFolded || field.bContinuation;
        if (!field.bContinuation) {
            ++nTags;
            originTag = field.value;
        }
    }
    std::optional<std::string> ours;
    if (nTags == 1 && !bFolded)
        ours = WrapEntityTag(*originTag, strRuleId);
    if (pIssued != nullptr)
        *pIssued = ours.value_or(std::string());

    const std::string_view block = AfterFirstLine(head);
    std::string strOut(head.substr(0, head.size() - block.size()));
    strOut.reserve(head.size() + 64);
    CHeadFields fields(block);
    bool bDropping = false;
    for (HeadField field; fields.Next(field);) {
        if (!field.bContinuation) {
            bDropping = IsNamed(field, "etag") || IsNamed(field, "last-modified");
            if (ours && IsNamed(field, "etag"))
                strOut.append("ETag: ").append(*ours).append(field.lineEnd.empty() ? "\r\n" : field.lineEnd);
        }
        if (!bDropping)
            strOut.append(field.line);
    }
    strOut.append(fields.Rest());
    return strOut;
}

std::vector<std::string> ResponseValidatorKeys(std::string_view head)
{
    std::vector<std::string> lstKeys;
    CHeadFields fields(AfterFirstLine(head));
    for (HeadField field; fields.Next(field);) {
        if (field.bContinuation)
            continue;
        if (IsNamed(field, "etag"))
            lstKeys.push_back(ValidatorKey(ValidatorKind::EntityTag, field.value));
        else if (IsNamed(field, "last-modified"))
            lstKeys.push_back(ValidatorKey(ValidatorKind::Date, field.value));
    }
    return lstKeys;
}
