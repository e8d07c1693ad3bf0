################################################################################
#
# appwarden
#
################################################################################

# The version that the build compiles into the programs, from the checkout.
APPWARDEN_VERSION = $(shell cat $(BR2_EXTERNAL_APPWARDEN_PATH)/../../VERSION)
# Built from the checkout this external tree lives in.
APPWARDEN_SITE = $(BR2_EXTERNAL_APPWARDEN_PATH)/../..
APPWARDEN_SITE_METHOD = local
APPWARDEN_LICENSE = Proprietary

# Buildroot links against the target's shared C library; the static link
# is for images without one. The init script is installed below, only when
# the image uses busybox or SysV init.
APPWARDEN_CONF_OPTS = -DAPPWARDEN_STATIC=OFF -DBUILD_TESTING=OFF -DAPPWARDEN_INIT_SCRIPT=OFF

define APPWARDEN_INSTALL_INIT_SYSV
	$(INSTALL) -D -m 0755 $(BR2_EXTERNAL_APPWARDEN_PATH)/../init.d/S95appwarden \
		$(TARGET_DIR)/etc/init.d/S95appwarden
endef

$(eval $(cmake-package))
