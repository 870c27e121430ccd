// Store flags of the section holder.
#include "config/kx_config_info.h"

KXConfigInfo::KXConfigInfo()
    : changed_ {false, false}
    , save_suppressed_(false)
{
}

bool KXConfigInfo::IsChanged(int store) const { return (store == 0 || store == 1) && changed_[store].load(); }

void KXConfigInfo::SetChanged(bool changed, int store)
{
    if (store == 0 || store == 1)
        changed_[store].store(changed);
}
