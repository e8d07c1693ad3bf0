include $(sort $(wildcard $(BR2_EXTERNAL_APPWARDEN_PATH)/package/*/*.mk))
