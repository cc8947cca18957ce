# The LÖVE example as the Windows package ships it: its hint names
# Narvolen.dll whatever system runs it.
s/^local PACKAGED_FOR = nil  -- set in the Windows package$/local PACKAGED_FOR = "Windows"  -- set in the Windows package/
