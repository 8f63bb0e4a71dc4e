// placeholder, replaced by the crash kit
