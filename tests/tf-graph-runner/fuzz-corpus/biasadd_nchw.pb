

xPlaceholder*
dtype0
=
biasConst*!
valueB"
Mª>k∆b;Êœº*
dtype0
.
outBiasAddxbias*
data_formatNCHW"