// Party record: construction, number setting and the digits-only rule.
#include "config/party_record.h"

#include "config/config_ports.h"

PartyRecord::PartyRecord()
    : call_type_(CT_UNKNOWN)
{
    config_ports::time_of_day(&call_time_);
}

PartyRecord::PartyRecord(const struct timeval* call_time, const char* number, int call_type, const char* name)
    : call_type_(call_type)
{
    if (call_time)
        call_time_ = *call_time;
    else
        config_ports::time_of_day(&call_time_);
    if (number)
        set_number(KX::String(number));
    if (name)
        name_ = KX::String(name);
}

void PartyRecord::set_number(const KX::String& number)
{
    number_ = number;
    digits_ = to_digits(number);
}

bool PartyRecord::operator==(const PartyRecord& other) const
{
    return call_time_.tv_sec == other.call_time_.tv_sec && call_time_.tv_usec == other.call_time_.tv_usec &&
        number_ == other.number_ && name_ == other.name_ && call_type_ == other.call_type_;
}

KX::String PartyRecord::to_digits(const KX::String& text)
{
    const char* s = text.c_str();
    const unsigned length = text.length();
    KX::String digits;
    if (length == 0)
        return digits;

    unsigned pos = 0;
    if (length > 4 && (s[0] == 's' || s[0] == 't') && (s[1] == 'i' || s[1] == 'e') && (s[2] == 'p' || s[2] == 'l') &&
        s[3] == ':')
        pos = 4;

    for (; pos < length; ++pos) {
        const char c = s[pos];
        if (c >= '0' && c <= '9')
            digits += c;
        else if (c == '(' || c == ')' || c == '-' || c == '+' || c == '.' || c == ' ')
            continue;
        else if (c == '@')
            break;
        else
            return KX::String();
    }
    return digits;
}
