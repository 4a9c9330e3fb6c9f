

xPlaceholder*
dtype0

aAddxc

bRelua

cAbsb

outIdentityc"