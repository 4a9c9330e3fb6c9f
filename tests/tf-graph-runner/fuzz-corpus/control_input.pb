

xPlaceholder*
dtype0
=
sideConst*!
valueB"³0³>˜I=…+O¿*
dtype0

outIdentityx^side"