// Configuration manager: construction, identity texts and the save holds.
#include "config/kx_config_manager.h"

#include "config/cfg_mgr_debug_group.h"
#include "hxl/hxl_object_manager.h"

KXConfigManager::KXConfigManager()
    : KX::KLog(HXL_Singleton<CfgMgrDebugGroup>::instance()), savers_{nullptr, nullptr},
      storage_(nullptr)
{
    savers_[0] = new SaveCfgThread(0);
    try {
        savers_[1] = new SaveCfgThread(1);
    } catch (...) {
        delete savers_[0];
        throw;
    }
}

KXConfigManager::~KXConfigManager()
{
    for (SaveCfgThread* saver : savers_)
        delete saver;
}

KXConfigManager* KXConfigManager::instance()
{
    return HXL_Singleton<KXConfigManager>::instance();
}

void KXConfigManager::SetMacAddress(const unsigned char mac[6])
{
    mac_address_ = KX::String::format("%02X%02X%02X%02X%02X%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
}

void KXConfigManager::LockSave(int store)
{
    if (SaveCfgThread* s = saver(store))
        s->lock();
}

void KXConfigManager::UnlockSave(int store)
{
    if (SaveCfgThread* s = saver(store))
        s->unlock();
}

bool KXConfigManager::SaveConfig(const char* buffer, uint32_t length, int store)
{
    if (!storage_) {
        Err("SaveConfig: no storage for store %d", store);
        return false;
    }
    return storage_->Save(store, buffer, length);
}
